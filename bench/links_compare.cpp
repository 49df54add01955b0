// Many serial links side by side: zorv against the streaming modes of
// deflate (zlib), lz4 and zstd, each link carrying a stream of messages with
// a flush after each one, as a link concentrator sends them. Prints one
// Markdown table per figure group: compression ratio with a flush per line
// and per ~1 KB batch, octets per flush, heap per link, latency of one
// message on a warm link, throughput at 1, 100, 1,000 and 10,000 links,
// and the links sharded over 1, 2, 4 and 8 threads beside the machine's
// streaming read bandwidth. zorv runs its one-by-one calls and its batch
// calls (16 links a call), with its states from the heap or from one block
// on 2 MiB pages. Every stream is decoded and compared with its input before
// its figures count; a mismatch prints FAILED in place of the figure and the
// exit status is 1.
//
//   links_compare [--quick] [--data DIR] [--coders NAME,NAME...]
//                 [--links 1,100,1000,10000] [--threads 1,2,4,8 | --threads 0]
//                 [--thread-links 10000]
//
// --coders keeps only the named rows (the names of the tables' first column);
// --threads 0 leaves out the thread table.
//
// DIR holds what bench/links_compare.sh captured on this machine: shell.txt
// (the output of a few commands) and journal.txt (the system journal, when
// there is one). Without it the shell set is left out.
#define ZSTD_STATIC_LINKING_ONLY  // the allocator hooks: ZSTD_customMem
#include <lz4.h>
#include <zlib.h>
#include <sys/mman.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/bench_data.h"
#include "zorv/zorv.h"

namespace zorv::bench {
namespace {

using bytes = std::span<const uint8_t>;
using clock_type = std::chrono::steady_clock;

// --- heap counting ----------------------------------------------------------

// Bytes live through the counting allocator: every C++ allocation of the
// process (zorv's objects, the link records, the lz4 rings) and zlib's and
// zstd's through their allocator hooks. Atomic, for the thread runs; the
// per-link figures are taken while one thread runs.
std::atomic<int64_t> heap_live{0};

// Each block carries its size in front, so a release knows what to subtract.
constexpr size_t HEAP_HEADER = alignof(std::max_align_t);

void* counted_alloc(size_t n) noexcept {
  if (n > SIZE_MAX - HEAP_HEADER) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(n + HEAP_HEADER));
  if (!block) return nullptr;
  std::memcpy(block, &n, sizeof n);
  heap_live.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  return block + HEAP_HEADER;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  unsigned char* block = static_cast<unsigned char*>(p) - HEAP_HEADER;
  size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  heap_live.fetch_sub(static_cast<int64_t>(n), std::memory_order_relaxed);
  std::free(block);
}

voidpf zlib_alloc(voidpf, uInt items, uInt size) { return counted_alloc(size_t{items} * size); }
void zlib_free(voidpf, voidpf p) { counted_free(p); }
void* zstd_alloc(void*, size_t n) { return counted_alloc(n); }
void zstd_free(void*, void* p) { counted_free(p); }
constexpr ZSTD_customMem zstd_counted_mem{zstd_alloc, zstd_free, nullptr};

}  // namespace
}  // namespace zorv::bench

void* operator new(size_t n) {
  if (void* p = zorv::bench::counted_alloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return ::operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return zorv::bench::counted_alloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return zorv::bench::counted_alloc(n ? n : 1); }
void operator delete(void* p) noexcept { zorv::bench::counted_free(p); }
void operator delete[](void* p) noexcept { zorv::bench::counted_free(p); }
void operator delete(void* p, size_t) noexcept { zorv::bench::counted_free(p); }
void operator delete[](void* p, size_t) noexcept { zorv::bench::counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { zorv::bench::counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { zorv::bench::counted_free(p); }

namespace zorv::bench {
namespace {

// --- run settings -------------------------------------------------------------

struct settings {
  bool quick = false;
  std::filesystem::path data_dir;  // shell.txt and journal.txt; empty: none
  size_t set_bytes = 256u << 10;   // octets taken at most from each data set
  int telemetry_samples = 600;     // /proc readings, one record each
  std::chrono::microseconds telemetry_interval{5000};
  size_t batch_bytes = 1024;            // a batch is whole lines up to at least this
  size_t latency_samples_per_set = 2000;
  size_t heap_warm_bytes = 64u << 10;   // data a link carries before its heap is read
  std::vector<size_t> link_counts{1, 100, 1000, 10000};
  std::vector<size_t> thread_counts{1, 2, 4, 8};  // empty: no thread table
  size_t thread_links = 10000;          // links of the thread runs, sharded over the threads
  size_t bandwidth_bytes = 256u << 20;  // buffer per thread of the streaming read loop
  std::vector<std::string> only;        // coder names to run; empty: all
  size_t push_bytes = 64;               // octets per push in the throughput runs
  size_t throughput_bytes = 4u << 20;   // timed data per run, spread over its links
  size_t min_link_bytes = 2048;         // timed data per link at least
  size_t warm_link_bytes = 2048;        // untimed data each link carries first
  int repeats_up_to_100_links = 3;      // runs per figure; the median is reported
  int64_t heap_budget = int64_t{6} << 30;  // a run whose links would take more is skipped
};

settings quick_settings() {
  settings s;
  s.quick = true;
  s.set_bytes = 24u << 10;
  s.telemetry_samples = 80;
  s.telemetry_interval = std::chrono::microseconds(1000);
  s.latency_samples_per_set = 200;
  s.heap_warm_bytes = 8u << 10;
  s.link_counts = {1, 10, 100};
  s.thread_counts = {1, 2};
  s.thread_links = 100;
  s.bandwidth_bytes = 16u << 20;
  s.throughput_bytes = 128u << 10;
  s.min_link_bytes = 512;
  s.warm_link_bytes = 512;
  s.repeats_up_to_100_links = 1;
  return s;
}

// --- data sets ---------------------------------------------------------------

struct message_set {
  std::string name;    // column heading
  std::string origin;  // where the octets came from
  std::vector<uint8_t> text;
  std::vector<bytes> lines;    // each with its line end, in order, covering text
  std::vector<bytes> batches;  // consecutive lines, each batch at least batch_bytes but the last
};

namespace md = zorv_test::machine_detail;

// The longest prefix of s of at most limit octets that ends at a line end.
std::vector<uint8_t> whole_lines(std::vector<uint8_t> s, size_t limit) {
  if (s.size() > limit) s.resize(limit);
  const auto last = std::find(s.rbegin(), s.rend(), '\n');
  s.resize(static_cast<size_t>(s.rend() - last));
  return s;
}

std::vector<bytes> split_lines(bytes text) {
  std::vector<bytes> lines;
  for (auto at = text.begin(); at != text.end();) {
    const auto end = std::find(at, text.end(), '\n');
    const auto next = end == text.end() ? end : end + 1;
    lines.push_back({at, next});
    at = next;
  }
  return lines;
}

std::vector<bytes> group_lines(const std::vector<bytes>& lines, size_t batch_bytes) {
  std::vector<bytes> batches;
  for (size_t i = 0; i < lines.size();) {
    const uint8_t* start = lines[i].data();
    size_t n = 0;
    while (i < lines.size() && n < batch_bytes) n += lines[i++].size();
    batches.push_back({start, n});
  }
  return batches;
}

message_set make_set(std::string name, loaded_data d, const settings& s) {
  message_set m{std::move(name), std::move(d.origin), whole_lines(std::move(d.bytes), s.set_bytes), {}, {}};
  m.lines = split_lines(m.text);
  m.batches = group_lines(m.lines, s.batch_bytes);
  return m;
}

// The system journal as captured, then the text logs under /var/log.
loaded_data log_lines(const settings& s) {
  loaded_data d;
  std::vector<std::filesystem::path> files;
  if (!s.data_dir.empty()) files.push_back(s.data_dir / "journal.txt");
  for (const auto& p : md::files_under("/var/log", [](const md::fs::path& f) { return f.extension() == ".log"; })) {
    files.push_back(p);
  }
  md::append_files(files, s.set_bytes, true, d.bytes);
  d.origin = "system journal (when captured), then /var/log/**/*.log in name order";
  return d;
}

loaded_data source_lines() {
  for (const test_data_file& f : test_data_files) {
    if (f.kind == source_kind::c_headers) return load_test_data(f);
  }
  return {};
}

loaded_data shell_lines(const settings& s) {
  loaded_data d;
  if (s.data_dir.empty()) return d;
  d.bytes = md::read_prefix(s.data_dir / "shell.txt", s.set_bytes);
  d.origin = "output of ls -l, ps, df, mount, dpkg -l and ip captured by links_compare.sh";
  return d;
}

// The number after the first occurrence of key in text, 0 when absent.
unsigned long long number_after(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
}

// One record from readings of /proc/stat, /proc/meminfo and /proc/loadavg:
// the counters a link's telemetry sends every interval.
std::string telemetry_record(const std::string& stat, const std::string& meminfo, const std::string& loadavg) {
  unsigned long long cpu[7] = {};
  char* p = const_cast<char*>(stat.c_str()) + std::min(stat.size(), std::strlen("cpu "));
  for (unsigned long long& v : cpu) v = std::strtoull(p, &p, 10);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::string load = loadavg.substr(0, loadavg.find('\n'));
  char line[512];
  std::snprintf(line, sizeof line,
                "t=%lld.%03lld cpu=%llu,%llu,%llu,%llu,%llu,%llu,%llu ctxt=%llu intr=%llu run=%llu blk=%llu "
                "mem=free:%llu,avail:%llu,buf:%llu,cache:%llu,dirty:%llu load=%s\n",
                ms / 1000, ms % 1000, cpu[0], cpu[1], cpu[2], cpu[3], cpu[4], cpu[5], cpu[6],
                number_after(stat, "\nctxt "), number_after(stat, "\nintr "),
                number_after(stat, "\nprocs_running "), number_after(stat, "\nprocs_blocked "),
                number_after(meminfo, "MemFree:"), number_after(meminfo, "MemAvailable:"),
                number_after(meminfo, "Buffers:"), number_after(meminfo, "\nCached:"),
                number_after(meminfo, "Dirty:"), load.c_str());
  return line;
}

std::string proc_file(const char* path) {
  const std::vector<uint8_t> v = md::read_prefix(path, 1u << 16);
  return {v.begin(), v.end()};
}

loaded_data telemetry_lines(const settings& s) {
  loaded_data d;
  for (int i = 0; i < s.telemetry_samples; ++i) {
    const std::string record =
        telemetry_record(proc_file("/proc/stat"), proc_file("/proc/meminfo"), proc_file("/proc/loadavg"));
    d.bytes.insert(d.bytes.end(), record.begin(), record.end());
    std::this_thread::sleep_for(s.telemetry_interval);
  }
  d.origin = std::to_string(s.telemetry_samples) + " readings of /proc/stat, /proc/meminfo and /proc/loadavg, " +
             std::to_string(s.telemetry_interval.count()) + " us apart (they move with what the machine is doing)";
  return d;
}

std::vector<message_set> load_sets(const settings& s) {
  std::vector<message_set> sets;
  for (auto& [name, data] : std::vector<std::pair<std::string, loaded_data>>{
           {"logs", log_lines(s)},
           {"source", source_lines()},
           {"shell", shell_lines(s)},
           {"telemetry", telemetry_lines(s)}}) {
    message_set m = make_set(name, std::move(data), s);
    if (!m.lines.empty()) sets.push_back(std::move(m));
  }
  return sets;
}

// --- output sinks -------------------------------------------------------------

// Caller memory a coder appends to.
struct byte_sink {
  uint8_t* data;
  size_t room;      // octets at data
  size_t size = 0;  // octets written
};

byte_sink sink_over(std::vector<uint8_t>& v) { return {v.data(), v.size()}; }
uint8_t* free_start(byte_sink& s) { return s.data + s.size; }
size_t free_room(const byte_sink& s) { return s.room - s.size; }

// --- coders -----------------------------------------------------------------

enum class family : uint8_t { zorv, deflate, lz4, zstd };

struct coder_config {
  const char* name;
  family kind;
  uint16_t dict_size = 0;  // zorv: P1
  int level = 0;           // deflate, zstd: compression level
  int window_log = 0;      // deflate: window bits; zstd: window log, 0 for the level's own
  int mem_level = 0;       // deflate: memory level
  size_t ring = 0;         // lz4: the encoder's ring of input octets
  size_t max_block = 0;    // lz4: the longest block; the decoder's ring is ring + max_block
  size_t batch = 0;        // zorv: links per batch call in the throughput runs; 0: one call per link
  bool huge = false;       // zorv: the throughput runs' states in one block on 2 MiB pages
};

// Rows that differ from the row before them only in how the throughput runs
// call the library: their streams are the same, so only those runs show them.
bool throughput_only(const coder_config& c) { return c.batch != 0 || c.huge; }

const coder_config coders[] = {
    {.name = "zorv P1=512", .kind = family::zorv, .dict_size = 512},
    {.name = "zorv P1=2048", .kind = family::zorv, .dict_size = 2048},
    {.name = "zorv P1=4096", .kind = family::zorv, .dict_size = 4096},
    {.name = "zorv P1=2048 batch 16", .kind = family::zorv, .dict_size = 2048, .batch = 16},
    {.name = "zorv P1=2048 huge", .kind = family::zorv, .dict_size = 2048, .huge = true},
    {.name = "zorv P1=2048 batch 16 huge", .kind = family::zorv, .dict_size = 2048, .batch = 16, .huge = true},
    {.name = "deflate -1 w15", .kind = family::deflate, .level = 1, .window_log = 15, .mem_level = 8},
    {.name = "deflate -6 w15", .kind = family::deflate, .level = 6, .window_log = 15, .mem_level = 8},
    {.name = "deflate -6 w10 m1", .kind = family::deflate, .level = 6, .window_log = 10, .mem_level = 1},
    {.name = "lz4 ring 64K", .kind = family::lz4, .ring = 64u << 10, .max_block = 16u << 10},
    {.name = "lz4 ring 4K", .kind = family::lz4, .ring = 4u << 10, .max_block = 2u << 10},
    {.name = "zstd -1", .kind = family::zstd, .level = 1},
    {.name = "zstd -1 w10", .kind = family::zstd, .level = 1, .window_log = 10},
};

// Each coder has a sender and a receiver record, made from its config and
// never moved (zlib keeps a pointer back to its stream), and the same six
// calls: ready, send (one message, flushed or held back), end (the end of
// the stream), receive (what one send or end wrote), receive_end.

// zorv: the library's objects, made in caller memory, since the throughput
// runs' batch calls take C objects: each in a block of its own from the
// counting heap (as zorv_*_create does with malloc, so that the heap table
// sees it), or all of a run's in one arena.
zorv_params zorv_params_of(const coder_config& c) {
  zorv::params p;
  p.dict_size = c.dict_size;
  return zorv::to_c(p);
}

// One block for all the states of a run, 2 MiB aligned and asked to be
// backed by 2 MiB pages before its first touch; states are taken from it in
// the order they are made (a link's encoder, then its decoder), each on a
// cache line of its own.
struct state_arena {
  std::byte* base = nullptr;
  size_t size = 0;
  size_t used = 0;
  state_arena() = default;
  state_arena(const state_arena&) = delete;
  state_arena& operator=(const state_arena&) = delete;
  ~state_arena() { std::free(base); }
};

constexpr size_t HUGE_PAGE = size_t{2} << 20;
size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

bool reserve_huge(state_arena& a, size_t n) {
  a.size = round_up(n, HUGE_PAGE);
  a.base = static_cast<std::byte*>(std::aligned_alloc(HUGE_PAGE, a.size));
  return a.base && madvise(a.base, a.size, MADV_HUGEPAGE) == 0;
}

void* take(state_arena& a, size_t n) {
  n = round_up(n, 64);
  if (!a.base || a.size - a.used < n) return nullptr;
  void* p = a.base + a.used;
  a.used += n;
  return p;
}

size_t zorv_link_bytes(const coder_config& c) {
  const zorv_params p = zorv_params_of(c);
  return round_up(zorv_encoder_size(&p), 64) + round_up(zorv_decoder_size(&p), 64);
}

// A block from the counting heap, freed with its owner; null for a state in an arena.
struct owned_block {
  void* p = nullptr;
  owned_block() = default;
  explicit owned_block(size_t n) : p(counted_alloc(n)) {}
  owned_block(const owned_block&) = delete;
  owned_block& operator=(const owned_block&) = delete;
  ~owned_block() { counted_free(p); }
};

struct zorv_sender {
  const zorv_params params;
  const size_t size;
  owned_block block;
  zorv_encoder* h;
  explicit zorv_sender(const coder_config& c)
      : params(zorv_params_of(c)), size(zorv_encoder_size(&params)), block(size),
        h(zorv_encoder_init(block.p, size, &params)) {}
  zorv_sender(const coder_config& c, state_arena& a)
      : params(zorv_params_of(c)), size(zorv_encoder_size(&params)),
        h(zorv_encoder_init(take(a, size), size, &params)) {}
};
struct zorv_receiver {
  const zorv_params params;
  const size_t size;
  owned_block block;
  zorv_decoder* h;
  explicit zorv_receiver(const coder_config& c)
      : params(zorv_params_of(c)), size(zorv_decoder_size(&params)), block(size),
        h(zorv_decoder_init(block.p, size, &params)) {}
  zorv_receiver(const coder_config& c, state_arena& a)
      : params(zorv_params_of(c)), size(zorv_decoder_size(&params)),
        h(zorv_decoder_init(take(a, size), size, &params)) {}
};

bool ready(const zorv_sender& s) { return s.h && zorv_encoder_state(s.h) == ZORV_OK; }
bool ready(const zorv_receiver& r) { return r.h && zorv_decoder_state(r.h) == ZORV_OK; }

// Sinks are sized past the coders' bounds, so every call completes at once.
bool send(zorv_sender& s, bytes msg, bool flush, byte_sink& wire) {
  zorv_result r = zorv_encoder_push(s.h, msg.data(), msg.size(), free_start(wire), free_room(wire));
  wire.size += r.written;
  if (r.status != ZORV_OK) return false;
  if (!flush) return true;
  r = zorv_encoder_flush(s.h, free_start(wire), free_room(wire));
  wire.size += r.written;
  return r.status == ZORV_OK;
}

bool end(zorv_sender& s, byte_sink& wire) {
  const zorv_result r = zorv_encoder_finish(s.h, free_start(wire), free_room(wire));
  wire.size += r.written;
  return r.status == ZORV_FINISHED;
}

bool receive(zorv_receiver& r, bytes wire, byte_sink& out) {
  const zorv_result res = zorv_decoder_push(r.h, wire.data(), wire.size(), free_start(out), free_room(out));
  out.size += res.written;
  return res.status == ZORV_OK;
}

bool receive_end(zorv_receiver& r, byte_sink& out) {
  const zorv_result res = zorv_decoder_finish(r.h, free_start(out), free_room(out));
  out.size += res.written;
  return res.status == ZORV_FINISHED;
}

// deflate: raw streams (no header or checksum, as on a link), Z_SYNC_FLUSH.
struct deflate_sender {
  z_stream z{};
  bool live = false;
  explicit deflate_sender(const coder_config& c) {
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    live = deflateInit2(&z, c.level, Z_DEFLATED, -c.window_log, c.mem_level, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~deflate_sender() {
    if (live) deflateEnd(&z);
  }
  deflate_sender(const deflate_sender&) = delete;
  deflate_sender& operator=(const deflate_sender&) = delete;
};
struct inflate_receiver {
  z_stream z{};
  bool live = false;
  bool ended = false;  // the final block has been decoded
  explicit inflate_receiver(const coder_config& c) {
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    live = inflateInit2(&z, -c.window_log) == Z_OK;
  }
  ~inflate_receiver() {
    if (live) inflateEnd(&z);
  }
  inflate_receiver(const inflate_receiver&) = delete;
  inflate_receiver& operator=(const inflate_receiver&) = delete;
};

bool ready(const deflate_sender& s) { return s.live; }
bool ready(const inflate_receiver& r) { return r.live; }

// One deflate call with all of msg; it is done when room is left over.
bool deflate_into(deflate_sender& s, bytes msg, int mode, byte_sink& wire) {
  s.z.next_in = const_cast<Bytef*>(msg.data());
  s.z.avail_in = static_cast<uInt>(msg.size());
  s.z.next_out = free_start(wire);
  s.z.avail_out = static_cast<uInt>(free_room(wire));
  const int ret = deflate(&s.z, mode);
  wire.size = wire.room - s.z.avail_out;
  const bool expected = mode == Z_FINISH ? ret == Z_STREAM_END : ret == Z_OK;
  return expected && s.z.avail_in == 0 && s.z.avail_out != 0;
}

bool send(deflate_sender& s, bytes msg, bool flush, byte_sink& wire) {
  return deflate_into(s, msg, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH, wire);
}
bool end(deflate_sender& s, byte_sink& wire) { return deflate_into(s, {}, Z_FINISH, wire); }

bool receive(inflate_receiver& r, bytes wire, byte_sink& out) {
  if (wire.empty()) return true;  // inflate reports an error when it can make no progress
  r.z.next_in = const_cast<Bytef*>(wire.data());
  r.z.avail_in = static_cast<uInt>(wire.size());
  r.z.next_out = free_start(out);
  r.z.avail_out = static_cast<uInt>(free_room(out));
  const int ret = inflate(&r.z, Z_SYNC_FLUSH);
  out.size = out.room - r.z.avail_out;
  if (ret == Z_STREAM_END) r.ended = true;
  return (ret == Z_OK || ret == Z_STREAM_END) && r.z.avail_in == 0 && r.z.avail_out != 0;
}
bool receive_end(inflate_receiver& r, byte_sink&) { return r.ended; }

// lz4: blocks compressed from a ring of input (LZ4_compress_fast_continue),
// each sent behind its compressed length as a varint, since a block does not
// say where it ends. The decoder's ring is larger by max_block, so the two
// rings need not wrap at the same places. A held-back message waits in the
// ring until max_block octets are there.
struct lz4_sender {
  LZ4_stream_t stream;
  std::unique_ptr<char[]> ring;
  size_t ring_size;
  size_t max_block;
  size_t start = 0;  // where the held-back octets begin in the ring
  size_t held = 0;   // octets in the ring not yet sent
  explicit lz4_sender(const coder_config& c)
      : ring(new (std::nothrow) char[c.ring]), ring_size(c.ring), max_block(c.max_block) {
    LZ4_initStream(&stream, sizeof stream);
  }
};
struct lz4_receiver {
  LZ4_streamDecode_t stream;
  std::unique_ptr<char[]> ring;
  size_t ring_size;
  size_t max_block;
  size_t at = 0;  // where the next block is decoded
  explicit lz4_receiver(const coder_config& c)
      : ring(new (std::nothrow) char[c.ring + c.max_block]), ring_size(c.ring + c.max_block), max_block(c.max_block) {
    LZ4_setStreamDecode(&stream, nullptr, 0);
  }
};

bool ready(const lz4_sender& s) { return s.ring != nullptr; }
bool ready(const lz4_receiver& r) { return r.ring != nullptr; }

constexpr size_t VARINT_MAX = 3;  // octets of a length below 2^21

size_t put_varint(uint8_t* at, size_t v) {
  size_t n = 0;
  for (; v >= 0x80; v >>= 7) at[n++] = static_cast<uint8_t>(v | 0x80);
  at[n++] = static_cast<uint8_t>(v);
  return n;
}

// Sends the held-back octets as one block.
bool send_block(lz4_sender& s, byte_sink& wire) {
  if (s.held == 0) return true;
  const int bound = LZ4_compressBound(static_cast<int>(s.held));
  if (free_room(wire) < VARINT_MAX + static_cast<size_t>(bound)) return false;
  uint8_t* const prefix = free_start(wire);
  const int n = LZ4_compress_fast_continue(&s.stream, s.ring.get() + s.start,
                                           reinterpret_cast<char*>(prefix + VARINT_MAX),
                                           static_cast<int>(s.held), bound, 1);
  if (n <= 0) return false;
  const size_t prefix_len = put_varint(prefix, static_cast<size_t>(n));
  std::memmove(prefix + prefix_len, prefix + VARINT_MAX, static_cast<size_t>(n));
  wire.size += prefix_len + static_cast<size_t>(n);
  s.start += s.held;
  s.held = 0;
  return true;
}

bool send(lz4_sender& s, bytes msg, bool flush, byte_sink& wire) {
  while (!msg.empty()) {
    const size_t take = std::min(msg.size(), s.max_block - s.held);
    // A block is contiguous in the ring: send what is held, then start over at the ring's start.
    if (s.start + s.held + take > s.ring_size) {
      if (!send_block(s, wire)) return false;
      s.start = 0;
    }
    std::memcpy(s.ring.get() + s.start + s.held, msg.data(), take);
    s.held += take;
    msg = msg.subspan(take);
    if (s.held == s.max_block && !send_block(s, wire)) return false;
  }
  return !flush || send_block(s, wire);
}
bool end(lz4_sender& s, byte_sink& wire) { return send_block(s, wire); }

bool receive(lz4_receiver& r, bytes wire, byte_sink& out) {
  while (!wire.empty()) {
    size_t len = 0;
    size_t used = 0;
    for (int shift = 0; used < wire.size() && used < VARINT_MAX; shift += 7) {
      const uint8_t b = wire[used++];
      len |= size_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) break;
    }
    if (used + len > wire.size()) return false;
    const int n = LZ4_decompress_safe_continue(&r.stream, reinterpret_cast<const char*>(wire.data() + used),
                                               r.ring.get() + r.at, static_cast<int>(len),
                                               static_cast<int>(r.max_block));
    if (n < 0 || static_cast<size_t>(n) > free_room(out)) return false;
    std::memcpy(free_start(out), r.ring.get() + r.at, static_cast<size_t>(n));
    out.size += static_cast<size_t>(n);
    r.at += static_cast<size_t>(n);
    if (r.at + r.max_block > r.ring_size) r.at = 0;
    wire = wire.subspan(used + len);
  }
  return true;
}
bool receive_end(lz4_receiver&, byte_sink&) { return true; }

// zstd: one frame per link, ZSTD_e_flush after each message.
// A compressor set to the config's level and window, or null.
ZSTD_CCtx* make_cctx(const coder_config& c) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx_advanced(zstd_counted_mem);
  if (cctx && (ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, c.level)) ||
               (c.window_log && ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, c.window_log))))) {
    ZSTD_freeCCtx(cctx);
    return nullptr;
  }
  return cctx;
}

struct zstd_sender {
  ZSTD_CCtx* cctx;
  explicit zstd_sender(const coder_config& c) : cctx(make_cctx(c)) {}
  ~zstd_sender() { ZSTD_freeCCtx(cctx); }
  zstd_sender(const zstd_sender&) = delete;
  zstd_sender& operator=(const zstd_sender&) = delete;
};
struct zstd_receiver {
  ZSTD_DCtx* dctx;
  bool ended = false;  // the frame is complete
  explicit zstd_receiver(const coder_config&) : dctx(ZSTD_createDCtx_advanced(zstd_counted_mem)) {}
  ~zstd_receiver() { ZSTD_freeDCtx(dctx); }
  zstd_receiver(const zstd_receiver&) = delete;
  zstd_receiver& operator=(const zstd_receiver&) = delete;
};

bool ready(const zstd_sender& s) { return s.cctx != nullptr; }
bool ready(const zstd_receiver& r) { return r.dctx != nullptr; }

// Calls the compressor until it has taken msg and has nothing left to write.
bool compress_into(zstd_sender& s, bytes msg, ZSTD_EndDirective mode, byte_sink& wire) {
  ZSTD_inBuffer in{msg.data(), msg.size(), 0};
  for (;;) {
    ZSTD_outBuffer out{free_start(wire), free_room(wire), 0};
    const size_t left = ZSTD_compressStream2(s.cctx, &out, &in, mode);
    wire.size += out.pos;
    if (ZSTD_isError(left) || free_room(wire) == 0) return false;
    if (in.pos == in.size && (mode == ZSTD_e_continue || left == 0)) return true;
  }
}

bool send(zstd_sender& s, bytes msg, bool flush, byte_sink& wire) {
  return compress_into(s, msg, flush ? ZSTD_e_flush : ZSTD_e_continue, wire);
}
bool end(zstd_sender& s, byte_sink& wire) { return compress_into(s, {}, ZSTD_e_end, wire); }

bool receive(zstd_receiver& r, bytes wire, byte_sink& out) {
  ZSTD_inBuffer in{wire.data(), wire.size(), 0};
  while (in.pos < in.size) {
    ZSTD_outBuffer o{free_start(out), free_room(out), 0};
    const size_t taken = in.pos;
    const size_t ret = ZSTD_decompressStream(r.dctx, &o, &in);
    out.size += o.pos;
    if (ZSTD_isError(ret) || (in.pos == taken && o.pos == 0)) return false;
    if (ret == 0) r.ended = true;
  }
  return true;
}
bool receive_end(zstd_receiver& r, byte_sink&) { return r.ended; }

// --- measurements -------------------------------------------------------------

// Room for any coder's output of n octets sent in k messages.
size_t wire_room(size_t n, size_t k) { return 3 * n + 64 * k + (64u << 10); }

struct stream_figures {
  int64_t in = 0;       // original octets
  int64_t out = 0;      // stream octets
  int64_t flushes = 0;  // messages sent with a flush
  bool ok = false;      // the stream decoded to its input
};

// One link carrying messages, each flushed or all held back, then ended;
// each piece of stream is received as soon as it is sent.
template <typename S, typename R>
stream_figures run_stream(const coder_config& c, const message_set& set, const std::vector<bytes>& messages,
                          bool flush) {
  stream_figures f;
  f.in = static_cast<int64_t>(set.text.size());
  f.flushes = flush ? static_cast<int64_t>(messages.size()) : 0;
  std::vector<uint8_t> wire_buf(wire_room(set.text.size(), messages.size()));
  std::vector<uint8_t> out_buf(set.text.size() + (64u << 10));
  byte_sink wire = sink_over(wire_buf);
  byte_sink out = sink_over(out_buf);
  const auto s = std::make_unique<S>(c);
  const auto r = std::make_unique<R>(c);
  if (!ready(*s) || !ready(*r)) return f;
  for (const bytes& m : messages) {
    const size_t at = wire.size;
    if (!send(*s, m, flush, wire) || !receive(*r, bytes(wire_buf).subspan(at, wire.size - at), out)) return f;
  }
  const size_t at = wire.size;
  if (!end(*s, wire) || !receive(*r, bytes(wire_buf).subspan(at, wire.size - at), out) || !receive_end(*r, out)) {
    return f;
  }
  f.out = static_cast<int64_t>(wire.size);
  f.ok = out.size == set.text.size() && std::memcmp(out_buf.data(), set.text.data(), out.size) == 0;
  return f;
}

// Per data set: a flush per line, per batch, and none.
using set_figures = std::array<stream_figures, 3>;

struct heap_figures {
  int64_t sender = 0;    // bytes held by one link's sending side
  int64_t receiver = 0;  // and by its receiving side
  bool ok = false;
};

// The record and everything allocated for it, from its making until it has
// carried warm_bytes of messages (zlib, zstd and lz4 allocate some of their
// state on first use), attributing each call's allocations to its side.
template <typename S, typename R>
heap_figures measure_heap(const coder_config& c, const std::vector<bytes>& messages, size_t warm_bytes) {
  heap_figures h;
  std::vector<uint8_t> wire_buf(wire_room(64u << 10, 1));
  std::vector<uint8_t> out_buf(64u << 10);
  int64_t before = heap_live;
  const auto s = std::make_unique<S>(c);
  h.sender = heap_live - before;
  before = heap_live;
  const auto r = std::make_unique<R>(c);
  h.receiver = heap_live - before;
  if (!ready(*s) || !ready(*r)) return h;
  size_t carried = 0;
  for (size_t i = 0; i < messages.size() && carried < warm_bytes; carried += messages[i++].size()) {
    byte_sink wire = sink_over(wire_buf);
    byte_sink out = sink_over(out_buf);
    before = heap_live;
    const bool sent = send(*s, messages[i], true, wire);
    h.sender += heap_live - before;
    before = heap_live;
    const bool received = sent && receive(*r, bytes(wire_buf).first(wire.size), out);
    h.receiver += heap_live - before;
    if (!received || out.size != messages[i].size() ||
        std::memcmp(out_buf.data(), messages[i].data(), out.size) != 0) {
      return h;
    }
  }
  h.ok = true;
  return h;
}

// Nanoseconds of encode + decode of each message on a warm link: the first
// half of each set's lines warms a fresh link, the rest are timed one by one.
template <typename S, typename R>
bool time_messages(const coder_config& c, const message_set& set, size_t max_samples, std::vector<double>& ns) {
  std::vector<uint8_t> wire_buf(wire_room(64u << 10, 1));
  std::vector<uint8_t> out_buf(64u << 10);
  const auto s = std::make_unique<S>(c);
  const auto r = std::make_unique<R>(c);
  if (!ready(*s) || !ready(*r)) return false;
  const size_t warm = set.lines.size() / 2;
  const size_t last = std::min(set.lines.size(), warm + max_samples);
  for (size_t i = 0; i < last; ++i) {
    const bytes m = set.lines[i];
    if (m.size() > out_buf.size()) continue;  // longer than any link message
    byte_sink wire = sink_over(wire_buf);
    byte_sink out = sink_over(out_buf);
    const auto t0 = clock_type::now();
    const bool done = send(*s, m, true, wire) && receive(*r, bytes(wire_buf).first(wire.size), out);
    const auto t1 = clock_type::now();
    if (!done || out.size != m.size() || std::memcmp(out_buf.data(), m.data(), m.size()) != 0) return false;
    if (i >= warm) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return true;
}

struct latency_figures {
  double median_us = 0;
  double p99_us = 0;
  size_t samples = 0;
  bool ok = false;
};

template <typename S, typename R>
latency_figures measure_latency(const coder_config& c, const std::vector<message_set>& sets, const settings& st) {
  latency_figures l;
  std::vector<double> ns;
  for (const message_set& set : sets) {
    if (!time_messages<S, R>(c, set, st.latency_samples_per_set, ns)) return l;
  }
  if (ns.empty()) return l;
  std::sort(ns.begin(), ns.end());
  l.samples = ns.size();
  l.median_us = ns[ns.size() / 2] / 1000;
  l.p99_us = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000;
  l.ok = true;
  return l;
}

// The data of the throughput runs: all sets end to end, cut to a multiple of
// the push size so that no push crosses its end.
struct push_pool {
  std::vector<uint8_t> text;
  size_t push;
};

push_pool make_pool(const std::vector<message_set>& sets, size_t push) {
  push_pool p{{}, push};
  for (const message_set& s : sets) p.text.insert(p.text.end(), s.text.begin(), s.text.end());
  p.text.resize(p.text.size() / push * push);
  return p;
}

// Push k of link i: each link starts at its own place and wraps at the end.
bytes push_of(const push_pool& p, size_t link, size_t k) {
  const size_t pushes = p.text.size() / p.push;
  const size_t at = (link * 2654435761u + k) % pushes * p.push;
  return bytes(p.text).subspan(at, p.push);
}

struct throughput_figures {
  double encode_seconds = 0;
  double decode_seconds = 0;
  int64_t in = 0;   // timed original octets
  int64_t out = 0;  // their stream octets
  bool ok = false;
};

// Pushes between two clock readings: a group of rounds, every link once a round.
constexpr size_t GROUP_PUSHES = 4096;
// Room for one flushed push's stream octets, and for its decoded octets.
constexpr size_t PUSH_WIRE_ROOM = 512;
constexpr size_t PUSH_OUT_ROOM = 4096;
// The most links one batch call is given.
constexpr size_t MAX_BATCH = 64;

// Where one push's stream octets lie in the wire buffer.
struct piece {
  size_t from;
  size_t to;
};

bool same(const byte_sink& out, bytes expected) {
  return out.size == expected.size() && std::memcmp(out.data, expected.data(), out.size) == 0;
}

// Push k of every link in turn, each flushed, each call on one link; link
// i's stream octets are pieces[i]. The links are first_link and on.
template <typename S>
bool send_each(std::vector<std::unique_ptr<S>>& senders, const push_pool& pool, size_t first_link, size_t k,
               byte_sink& wire, piece* pieces) {
  for (size_t i = 0; i < senders.size(); ++i) {
    const size_t from = wire.size;
    if (!send(*senders[i], push_of(pool, first_link + i, k), true, wire)) return false;
    pieces[i] = {from, wire.size};
  }
  return true;
}

// The same pieces decoded link by link, each checked against its push.
template <typename R>
bool receive_each(std::vector<std::unique_ptr<R>>& receivers, const push_pool& pool, size_t first_link, size_t k,
                  const std::vector<uint8_t>& wire_buf, const piece* pieces, std::vector<uint8_t>& out_buf) {
  for (size_t i = 0; i < receivers.size(); ++i) {
    byte_sink out = sink_over(out_buf);
    const bytes wire = bytes(wire_buf).subspan(pieces[i].from, pieces[i].to - pieces[i].from);
    if (!receive(*receivers[i], wire, out) || !same(out, push_of(pool, first_link + i, k))) return false;
  }
  return true;
}

template <typename S>
bool send_round(const coder_config&, std::vector<std::unique_ptr<S>>& senders, const push_pool& pool,
                size_t first_link, size_t k, byte_sink& wire, piece* pieces) {
  return send_each(senders, pool, first_link, k, wire, pieces);
}

template <typename R>
bool receive_round(const coder_config&, std::vector<std::unique_ptr<R>>& receivers, const push_pool& pool,
                   size_t first_link, size_t k, const std::vector<uint8_t>& wire_buf, const piece* pieces,
                   std::vector<uint8_t>& out_buf) {
  return receive_each(receivers, pool, first_link, k, wire_buf, pieces, out_buf);
}

// zorv with batches: c.batch links' pushes, each with its flush, in one call,
// each job writing into a room of its own.
bool send_round(const coder_config& c, std::vector<std::unique_ptr<zorv_sender>>& senders, const push_pool& pool,
                size_t first_link, size_t k, byte_sink& wire, piece* pieces) {
  if (c.batch == 0) return send_each(senders, pool, first_link, k, wire, pieces);
  std::array<zorv_encoder_job, MAX_BATCH> jobs;
  for (size_t first = 0; first < senders.size(); first += c.batch) {
    const size_t count = std::min(c.batch, senders.size() - first);
    if (free_room(wire) < count * PUSH_WIRE_ROOM) return false;
    for (size_t j = 0; j < count; ++j) {
      const bytes in = push_of(pool, first_link + first + j, k);
      jobs[j] = {senders[first + j]->h, in.data(), in.size(), free_start(wire) + j * PUSH_WIRE_ROOM, PUSH_WIRE_ROOM,
                 1, {}};
    }
    zorv_encoder_push_batch(jobs.data(), count);
    for (size_t j = 0; j < count; ++j) {
      if (jobs[j].result.status != ZORV_OK) return false;
      const size_t from = wire.size + j * PUSH_WIRE_ROOM;
      pieces[first + j] = {from, from + jobs[j].result.written};
    }
    wire.size += count * PUSH_WIRE_ROOM;
  }
  return true;
}

bool receive_round(const coder_config& c, std::vector<std::unique_ptr<zorv_receiver>>& receivers,
                   const push_pool& pool, size_t first_link, size_t k, const std::vector<uint8_t>& wire_buf,
                   const piece* pieces, std::vector<uint8_t>& out_buf) {
  if (c.batch == 0) return receive_each(receivers, pool, first_link, k, wire_buf, pieces, out_buf);
  std::array<zorv_decoder_job, MAX_BATCH> jobs;
  for (size_t first = 0; first < receivers.size(); first += c.batch) {
    const size_t count = std::min(c.batch, receivers.size() - first);
    for (size_t j = 0; j < count; ++j) {
      const piece p = pieces[first + j];
      jobs[j] = {receivers[first + j]->h, wire_buf.data() + p.from, p.to - p.from,
                 out_buf.data() + j * PUSH_OUT_ROOM, PUSH_OUT_ROOM, {}};
    }
    zorv_decoder_push_batch(jobs.data(), count);
    for (size_t j = 0; j < count; ++j) {
      const byte_sink out{static_cast<uint8_t*>(jobs[j].out), PUSH_OUT_ROOM, jobs[j].result.written};
      if (jobs[j].result.status != ZORV_OK || !same(out, push_of(pool, first_link + first + j, k))) return false;
    }
  }
  return true;
}

// A sender or receiver, its state in the arena when the row asks for it.
template <typename T>
std::unique_ptr<T> make_side(const coder_config& c, state_arena& arena) {
  if constexpr (std::is_constructible_v<T, const coder_config&, state_arena&>) {
    if (c.huge) return std::make_unique<T>(c, arena);
  }
  return std::make_unique<T>(c);
}

template <typename S, typename R>
bool make_links(const coder_config& c, size_t n, state_arena& arena, std::vector<std::unique_ptr<S>>& senders,
                std::vector<std::unique_ptr<R>>& receivers) {
  if (c.huge && (c.kind != family::zorv || !reserve_huge(arena, n * zorv_link_bytes(c)))) return false;
  senders.reserve(n);
  receivers.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    senders.push_back(make_side<S>(c, arena));
    receivers.push_back(make_side<R>(c, arena));
    if (!ready(*senders.back()) || !ready(*receivers.back())) return false;
  }
  return true;
}

// n links, the links first_link and on, each sent push after push with a
// flush after each, round-robin; a group of rounds is encoded, then the same
// rounds are decoded and checked. The first warm pushes of every link are
// not timed. With start, the links are made and then the thread waits there
// for the other threads of its run.
template <typename S, typename R>
throughput_figures run_links(const coder_config& c, const push_pool& pool, size_t first_link, size_t n, size_t warm,
                             size_t timed, std::barrier<>* start = nullptr) {
  throughput_figures f;
  state_arena arena;
  std::vector<std::unique_ptr<S>> senders;
  std::vector<std::unique_ptr<R>> receivers;
  const bool made = make_links(c, n, arena, senders, receivers);
  if (start) start->arrive_and_wait();
  if (!made) return f;
  const size_t group = std::max<size_t>(1, GROUP_PUSHES / n);
  std::vector<uint8_t> wire_buf(group * n * PUSH_WIRE_ROOM);
  std::vector<piece> pieces(group * n);
  std::vector<uint8_t> out_buf(std::max<size_t>(64u << 10, MAX_BATCH * PUSH_OUT_ROOM));
  const size_t rounds = warm + timed;
  for (size_t first = 0; first < rounds;) {
    // A group does not straddle the end of the warm rounds.
    const size_t last = std::min(first < warm ? warm : rounds, first + group);
    byte_sink wire = sink_over(wire_buf);
    const auto t0 = clock_type::now();
    for (size_t k = first; k < last; ++k) {
      if (!send_round(c, senders, pool, first_link, k, wire, &pieces[(k - first) * n])) return f;
    }
    const auto t1 = clock_type::now();
    for (size_t k = first; k < last; ++k) {
      if (!receive_round(c, receivers, pool, first_link, k, wire_buf, &pieces[(k - first) * n], out_buf)) return f;
    }
    const auto t2 = clock_type::now();
    if (first >= warm) {
      f.encode_seconds += std::chrono::duration<double>(t1 - t0).count();
      f.decode_seconds += std::chrono::duration<double>(t2 - t1).count();
      f.in += static_cast<int64_t>((last - first) * n * pool.push);
      for (size_t i = 0; i < (last - first) * n; ++i) f.out += static_cast<int64_t>(pieces[i].to - pieces[i].from);
    }
    first = last;
  }
  f.ok = true;
  return f;
}

// One figure of a link count: the run with the median combined time, or
// none (skipped) when the links would need more heap than the budget.
struct links_figures {
  size_t links = 0;
  bool skipped = false;
  int64_t heap_needed = 0;
  throughput_figures run;
};

double combined_seconds(const throughput_figures& f) { return f.encode_seconds + f.decode_seconds; }

// Rounds each link of an n-link run carries untimed, then timed.
size_t warm_rounds(const push_pool& pool, const settings& st) { return st.warm_link_bytes / pool.push; }
size_t timed_rounds(const push_pool& pool, size_t n, const settings& st) {
  return std::max(st.throughput_bytes / n, st.min_link_bytes) / pool.push;
}

template <typename S, typename R>
links_figures measure_links(const coder_config& c, const push_pool& pool, size_t n, const heap_figures& heap,
                            const settings& st) {
  links_figures l;
  l.links = n;
  l.heap_needed = (heap.sender + heap.receiver) * static_cast<int64_t>(n);
  if (l.heap_needed > st.heap_budget) {
    l.skipped = true;
    return l;
  }
  const int repeats = n <= 100 ? st.repeats_up_to_100_links : 1;
  std::vector<throughput_figures> runs;
  for (int i = 0; i < repeats; ++i) {
    runs.push_back(run_links<S, R>(c, pool, 0, n, warm_rounds(pool, st), timed_rounds(pool, n, st)));
    if (!runs.back().ok) {
      l.run = runs.back();
      return l;
    }
  }
  std::sort(runs.begin(), runs.end(), [](const throughput_figures& a, const throughput_figures& b) {
    return combined_seconds(a) < combined_seconds(b);
  });
  l.run = runs[runs.size() / 2];
  return l;
}

// The links of a run sharded over threads, each thread with its own objects
// and its own share of the links; the clock of each thread starts once all
// have made their objects. The run's time is its slowest thread's.
struct thread_figures {
  size_t threads = 0;
  bool skipped = false;
  int64_t heap_needed = 0;
  int64_t in = 0;
  double seconds = 0;
  bool ok = false;
};

template <typename S, typename R>
thread_figures measure_threads(const coder_config& c, const push_pool& pool, size_t threads, const heap_figures& heap,
                               const settings& st) {
  thread_figures t;
  t.threads = threads;
  const size_t n = st.thread_links;
  t.heap_needed = (heap.sender + heap.receiver) * static_cast<int64_t>(n);
  if (t.heap_needed > st.heap_budget) {
    t.skipped = true;
    return t;
  }
  std::vector<throughput_figures> shard(threads);
  std::barrier<> start(static_cast<ptrdiff_t>(threads));
  {
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < threads; ++i) {
      const size_t first = n * i / threads, last = n * (i + 1) / threads;
      workers.emplace_back([&, i, first, last] {
        shard[i] = run_links<S, R>(c, pool, first, last - first, warm_rounds(pool, st), timed_rounds(pool, n, st),
                                   &start);
      });
    }
  }
  t.ok = true;
  for (const throughput_figures& f : shard) {
    t.ok = t.ok && f.ok;
    t.in += f.in;
    t.seconds = std::max(t.seconds, combined_seconds(f));
  }
  return t;
}

struct coder_figures {
  const coder_config* config = nullptr;
  std::vector<set_figures> sets;  // in the order of the data sets
  heap_figures heap;
  latency_figures latency;
  std::vector<links_figures> links;     // in the order of the link counts
  std::vector<thread_figures> threads;  // in the order of the thread counts
};

template <typename S, typename R>
coder_figures measure_coder(const coder_config& c, const std::vector<message_set>& sets, const push_pool& pool,
                            const settings& st) {
  coder_figures f;
  f.config = &c;
  if (!throughput_only(c)) {
    for (const message_set& set : sets) {
      f.sets.push_back({run_stream<S, R>(c, set, set.lines, true), run_stream<S, R>(c, set, set.batches, true),
                        run_stream<S, R>(c, set, set.lines, false)});
    }
    f.latency = measure_latency<S, R>(c, sets, st);
  }
  f.heap = measure_heap<S, R>(c, split_lines(pool.text), st.heap_warm_bytes);
  for (size_t n : st.link_counts) {
    f.links.push_back(f.heap.ok ? measure_links<S, R>(c, pool, n, f.heap, st) : links_figures{});
  }
  for (size_t t : st.thread_counts) {
    f.threads.push_back(f.heap.ok ? measure_threads<S, R>(c, pool, t, f.heap, st) : thread_figures{});
  }
  return f;
}

coder_figures measure(const coder_config& c, const std::vector<message_set>& sets, const push_pool& pool,
                      const settings& st) {
  switch (c.kind) {
    case family::zorv: return measure_coder<zorv_sender, zorv_receiver>(c, sets, pool, st);
    case family::deflate: return measure_coder<deflate_sender, inflate_receiver>(c, sets, pool, st);
    case family::lz4: return measure_coder<lz4_sender, lz4_receiver>(c, sets, pool, st);
    case family::zstd: return measure_coder<zstd_sender, zstd_receiver>(c, sets, pool, st);
  }
  return {};
}

// GB/s of a streaming read: each thread sums a buffer of its own, made and
// touched before the clock starts, in one pass; the slowest thread's time.
double read_bandwidth(size_t threads, size_t bytes_per_thread) {
  std::vector<double> seconds(threads);
  std::atomic<uint64_t> sink{0};
  std::barrier<> start(static_cast<ptrdiff_t>(threads));
  {
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < threads; ++i) {
      workers.emplace_back([&, i] {
        std::vector<uint64_t> buf(bytes_per_thread / sizeof(uint64_t), i + 1);
        start.arrive_and_wait();
        const auto t0 = clock_type::now();
        // Four sums, so that the adds do not wait on each other.
        uint64_t s[4] = {};
        for (size_t w = 0; w + 4 <= buf.size(); w += 4) {
          for (int j = 0; j < 4; ++j) s[j] += buf[w + static_cast<size_t>(j)];
        }
        seconds[i] = std::chrono::duration<double>(clock_type::now() - t0).count();
        sink += s[0] + s[1] + s[2] + s[3];
      });
    }
  }
  return static_cast<double>(threads * bytes_per_thread) / *std::max_element(seconds.begin(), seconds.end()) / 1e9;
}

// --- tables -----------------------------------------------------------------

constexpr const char* FAILED = "FAILED";
bool any_failure = false;

// A cell: the figure, or FAILED when its streams did not decode to their input.
std::string cell(bool ok, const char* format, double value) {
  if (!ok) {
    any_failure = true;
    return FAILED;
  }
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

double ratio(const stream_figures& f) { return static_cast<double>(f.in) / static_cast<double>(f.out); }

// What one flush costs: the stream with flushes against the one without.
double octets_per_flush(const stream_figures& flushed, const stream_figures& unflushed) {
  return static_cast<double>(flushed.out - unflushed.out) / static_cast<double>(flushed.flushes);
}

void print_row(const char* name, const std::vector<std::string>& cells) {
  std::printf("| %s |", name);
  for (const std::string& c : cells) std::printf(" %s |", c.c_str());
  std::printf("\n");
}

void print_heading(const std::vector<std::string>& columns) {
  std::printf("| coder |");
  for (const std::string& c : columns) std::printf(" %s |", c.c_str());
  std::printf("\n|---|");
  for (size_t i = 0; i < columns.size(); ++i) std::printf("---:|");
  std::printf("\n");
}

void print_data(const std::vector<message_set>& sets, const settings& st) {
  std::printf("## Data\n\n");
  std::printf("| set | octets | lines | mean line | batches | origin |\n|---|---:|---:|---:|---:|---|\n");
  for (const message_set& s : sets) {
    std::printf("| %s | %zu | %zu | %.1f | %zu | %s |\n", s.name.c_str(), s.text.size(), s.lines.size(),
                static_cast<double>(s.text.size()) / static_cast<double>(s.lines.size()), s.batches.size(),
                s.origin.c_str());
  }
  std::printf("\nA batch is whole lines up to at least %zu octets. zorv %s, zlib %s, lz4 %s, zstd %s.%s\n\n",
              st.batch_bytes, zorv::version(), zlibVersion(), LZ4_versionString(), ZSTD_versionString(),
              st.quick ? " Quick run: small data, figures only show that it works." : "");
}

void print_ratios(const std::vector<message_set>& sets, const std::vector<coder_figures>& figs) {
  std::printf("## Compression ratio\n\n");
  std::printf("Original octets / stream octets, one link per set: a flush after every line, after every "
              "batch, and none (every line pushed, one end of stream).\n\n");
  std::vector<std::string> columns;
  for (const message_set& s : sets) {
    for (const char* g : {"line", "batch", "none"}) columns.push_back(s.name + " " + g);
  }
  print_heading(columns);
  for (size_t c = 0; c < figs.size(); ++c) {
    if (throughput_only(*figs[c].config)) continue;
    std::vector<std::string> cells;
    for (const set_figures& f : figs[c].sets) {
      for (const stream_figures& g : f) cells.push_back(cell(g.ok, "%.2f", ratio(g)));
    }
    print_row(figs[c].config->name, cells);
  }
  std::printf("\n");
}

void print_flush_costs(const std::vector<message_set>& sets, const std::vector<coder_figures>& figs) {
  std::printf("## Octets per flush\n\n");
  std::printf("(stream with a flush after every line, or batch, - stream without flushes) / flushes. "
              "A flush also changes what a coder learns from the data after it, so a figure can come out "
              "below zero, and with few flushes (batches) that change weighs more per flush. lz4 without "
              "flushes still ends a block every max block (16 KB for the 64K ring, 2 KB for the 4K ring); "
              "each of its blocks carries its length in 1-3 octets.\n\n");
  std::vector<std::string> columns;
  for (const message_set& s : sets) {
    columns.push_back(s.name + " line");
    columns.push_back(s.name + " batch");
  }
  print_heading(columns);
  for (size_t c = 0; c < figs.size(); ++c) {
    if (throughput_only(*figs[c].config)) continue;
    std::vector<std::string> cells;
    for (const set_figures& f : figs[c].sets) {
      for (int g = 0; g < 2; ++g) {
        cells.push_back(cell(f[g].ok && f[2].ok, "%.2f", octets_per_flush(f[g], f[2])));
      }
    }
    print_row(figs[c].config->name, cells);
  }
  std::printf("\n");
}

void print_heap(const std::vector<coder_figures>& figs, const settings& st) {
  std::printf("## Heap per link\n\n");
  std::printf("Bytes allocated for one link's record and state, counted through zlib's and zstd's "
              "allocator hooks and a counting operator new (zorv's objects are made in blocks from the same "
              "counting heap; lz4's states lie in the record, its rings are allocated with it), from its making until it has carried %zu KB of lines with "
              "a flush after each. KB = 1024 bytes.\n\n",
              st.heap_warm_bytes >> 10);
  print_heading({"sender KB", "receiver KB", "link KB"});
  for (size_t c = 0; c < figs.size(); ++c) {
    if (throughput_only(*figs[c].config)) continue;
    const heap_figures& h = figs[c].heap;
    print_row(figs[c].config->name, {cell(h.ok, "%.1f", static_cast<double>(h.sender) / 1024),
                               cell(h.ok, "%.1f", static_cast<double>(h.receiver) / 1024),
                               cell(h.ok, "%.1f", static_cast<double>(h.sender + h.receiver) / 1024)});
  }
  std::printf("\n");
}

void print_latency(const std::vector<coder_figures>& figs) {
  std::printf("## Latency of one message\n\n");
  std::printf("Encode with a flush + decode of one line on a warm link (the first half of each set's lines "
              "warms it), microseconds over the timed lines of all sets.\n\n");
  print_heading({"median us", "p99 us", "lines"});
  for (size_t c = 0; c < figs.size(); ++c) {
    if (throughput_only(*figs[c].config)) continue;
    const latency_figures& l = figs[c].latency;
    print_row(figs[c].config->name, {cell(l.ok, "%.2f", l.median_us), cell(l.ok, "%.2f", l.p99_us),
                               cell(l.ok, "%.0f", static_cast<double>(l.samples))});
  }
  std::printf("\n");
}

std::string links_cell(const links_figures& l, double seconds) {
  if (l.skipped) {
    char text[64];
    std::snprintf(text, sizeof text, "skipped: %.1f GB", static_cast<double>(l.heap_needed) / (1 << 30));
    return text;
  }
  return cell(l.run.ok, "%.1f", static_cast<double>(l.run.in) / seconds / 1e6);
}

std::string runs_note(const settings& st) {
  if (st.repeats_up_to_100_links == 1) return "one run each";
  return "median of " + std::to_string(st.repeats_up_to_100_links) + " runs up to 100 links, one run above";
}

void print_throughput(const std::vector<coder_figures>& figs, const settings& st) {
  std::printf("## Throughput\n\n");
  std::printf("MB/s (10^6 octets of original data per second) through encode, decode and both, %zu-octet "
              "pushes with a flush after each, every link in turn; each link first carries %zu octets "
              "untimed; timed data %zu KB per run, at least %zu octets per link; %s. Runs whose links "
              "would take more than %.0f GB of heap are skipped. ratio: of the 1-link run.\n\n",
              st.push_bytes, st.warm_link_bytes, st.throughput_bytes >> 10, st.min_link_bytes,
              runs_note(st).c_str(),
              static_cast<double>(st.heap_budget) / (1 << 30));
  std::vector<std::string> columns;
  for (size_t n : st.link_counts) {
    for (const char* what : {"enc", "dec", "both"}) {
      columns.push_back(std::to_string(n) + (n == 1 ? " link " : " links ") + what);
    }
  }
  columns.push_back("ratio");
  print_heading(columns);
  for (size_t c = 0; c < figs.size(); ++c) {
    std::vector<std::string> cells;
    for (const links_figures& l : figs[c].links) {
      cells.push_back(links_cell(l, l.run.encode_seconds));
      cells.push_back(links_cell(l, l.run.decode_seconds));
      cells.push_back(links_cell(l, combined_seconds(l.run)));
    }
    const links_figures& first = figs[c].links.front();
    cells.push_back(cell(first.run.ok, "%.2f", static_cast<double>(first.run.in) / static_cast<double>(first.run.out)));
    print_row(figs[c].config->name, cells);
  }
  std::printf("\n");
}

std::string thread_cell(const thread_figures& t, size_t per) {
  if (t.skipped) {
    char text[64];
    std::snprintf(text, sizeof text, "skipped: %.1f GB", static_cast<double>(t.heap_needed) / (1 << 30));
    return text;
  }
  return cell(t.ok, "%.1f", static_cast<double>(t.in) / t.seconds / 1e6 / static_cast<double>(per));
}

// Where memory stops the threads: aggregate MB/s, and per thread, which
// falls once the threads wait on the same memory.
void print_threads(const std::vector<coder_figures>& figs, const settings& st) {
  if (st.thread_counts.empty()) return;
  std::printf("## Threads\n\n");
  std::printf("%zu links sharded over the threads, each thread with its own objects and its share of the "
              "links, pushes as in the throughput runs; MB/s through encode + decode of all threads together "
              "(the slowest thread's time) and per thread. One run each.\n\n",
              st.thread_links);
  std::vector<std::string> columns;
  for (size_t t : st.thread_counts) {
    columns.push_back(std::to_string(t) + (t == 1 ? " thread" : " threads"));
    columns.push_back("per thread");
  }
  print_heading(columns);
  for (const coder_figures& f : figs) {
    std::vector<std::string> cells;
    for (const thread_figures& t : f.threads) {
      cells.push_back(thread_cell(t, 1));
      cells.push_back(thread_cell(t, t.threads));
    }
    print_row(f.config->name, cells);
  }
  std::printf("\nThe machine's streaming read, the same threads each summing %zu MB of its own:\n\n",
              st.bandwidth_bytes >> 20);
  std::printf("| threads | read GB/s | per thread |\n|---:|---:|---:|\n");
  for (size_t t : st.thread_counts) {
    const double gbs = read_bandwidth(t, st.bandwidth_bytes);
    std::printf("| %zu | %.1f | %.1f |\n", t, gbs, gbs / static_cast<double>(t));
  }
  std::printf("\n");
}

std::string with_commas(size_t n) {
  std::string s = std::to_string(n);
  for (size_t at = s.size(); at > 3; at -= 3) s.insert(at - 3, ",");
  return s;
}

// The throughput runs' encode + decode figures alone, as the README shows them.
void print_summary(const std::vector<coder_figures>& figs, const settings& st) {
  std::printf("## Many links, encode + decode\n\n");
  std::printf("MB/s of the throughput runs above, encode + decode.\n\n");
  std::vector<std::string> columns;
  for (size_t n : st.link_counts) columns.push_back(with_commas(n) + (n == 1 ? " link" : " links"));
  print_heading(columns);
  for (const coder_figures& f : figs) {
    std::vector<std::string> cells;
    for (const links_figures& l : f.links) cells.push_back(links_cell(l, combined_seconds(l.run)));
    print_row(f.config->name, cells);
  }
  std::printf("\n");
}

// "1,100,1000": the numbers; "a b,c": the names, split at commas only.
std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> v;
  for (size_t at = 0; at <= s.size();) {
    const size_t end = std::min(s.find(',', at), s.size());
    v.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return v;
}

std::vector<size_t> parse_counts(const std::string& s) {
  std::vector<size_t> v;
  for (const std::string& n : split_commas(s)) v.push_back(std::strtoull(n.c_str(), nullptr, 10));
  return v;
}

bool known_coder(const std::string& name) {
  return std::any_of(std::begin(coders), std::end(coders), [&](const coder_config& c) { return name == c.name; });
}

bool parse_settings(int argc, char** argv, settings& st) {
  bool quick = false;
  for (int a = 1; a < argc; ++a) quick = quick || std::strcmp(argv[a], "--quick") == 0;
  st = quick ? quick_settings() : settings{};
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--quick") continue;
    if (a + 1 >= argc) return false;
    const std::string value = argv[++a];
    if (arg == "--data") st.data_dir = value;
    else if (arg == "--coders") st.only = split_commas(value);
    else if (arg == "--links") st.link_counts = parse_counts(value);
    else if (arg == "--threads") st.thread_counts = value == "0" ? std::vector<size_t>{} : parse_counts(value);
    else if (arg == "--thread-links") st.thread_links = std::strtoull(value.c_str(), nullptr, 10);
    else return false;
  }
  const auto zero = [](size_t n) { return n == 0; };
  return !st.link_counts.empty() && std::none_of(st.link_counts.begin(), st.link_counts.end(), zero) &&
         std::none_of(st.thread_counts.begin(), st.thread_counts.end(), zero) &&
         (st.thread_counts.empty() || st.thread_links != 0) &&
         std::all_of(st.only.begin(), st.only.end(), known_coder);
}

bool selected(const coder_config& c, const settings& st) {
  return st.only.empty() || std::find(st.only.begin(), st.only.end(), c.name) != st.only.end();
}

int run(int argc, char** argv) {
  settings st;
  if (!parse_settings(argc, argv, st)) {
    std::fprintf(stderr,
                 "usage: links_compare [--quick] [--data DIR] [--coders NAME,NAME...] [--links 1,100,1000,10000] "
                 "[--threads 1,2,4,8 | --threads 0] [--thread-links 10000]\n");
    return 2;
  }
  const std::vector<message_set> sets = load_sets(st);
  const push_pool pool = make_pool(sets, st.push_bytes);
  if (pool.text.empty()) {
    std::fprintf(stderr, "links_compare: no data found\n");
    return 1;
  }
  std::vector<coder_figures> figs;
  for (const coder_config& c : coders) {
    if (!selected(c, st)) continue;
    std::fprintf(stderr, "links_compare: %s\n", c.name);
    figs.push_back(measure(c, sets, pool, st));
  }
  print_data(sets, st);
  print_ratios(sets, figs);
  print_flush_costs(sets, figs);
  print_heap(figs, st);
  print_latency(figs);
  print_throughput(figs, st);
  print_threads(figs, st);
  print_summary(figs, st);
  return any_failure ? 1 : 0;
}

}  // namespace
}  // namespace zorv::bench

int main(int argc, char** argv) { return zorv::bench::run(argc, argv); }
