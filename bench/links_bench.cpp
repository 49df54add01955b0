// Many links in one process, as a link concentrator runs them: N encoder and
// decoder pairs with the default parameters, fed small pushes round-robin,
// each encoder's output going straight into its own decoder. Reports the
// aggregate throughput of original data through encode + decode, the
// compression ratio, and the memory each link costs.
//
//   links_bench [--links 1,100,10000] [--total-mb 32] [--min-link-kb 16]
//               [--chunk 64] [--repeat 3] [--flush 0|1] [--batch N]
//               [--memory heap|arena|huge] [--threads 1]
//
// --flush 1 flushes after every push, as a link sends messages. --batch N
// hands the links' pushes to the batch calls N links at a time (encoders,
// then their decoders); 0 calls push link by link. --memory arena places all
// states in one 2 MiB aligned block of caller memory, huge the same block
// with madvise(MADV_HUGEPAGE). --threads T shards the links over T threads,
// each with its own objects and its own part of the links.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_data.h"
#include "zorv/zorv.h"

namespace zorv::bench {
namespace {

enum class memory_kind : uint8_t {
  heap,   // each object from the heap (the classes)
  arena,  // all objects in one block of caller memory
  huge,   // the same block, asked to be backed by 2 MiB pages
};

struct options {
  std::vector<size_t> links{1, 100, 10000};
  size_t total_bytes = 32u << 20;    // original data per configuration, spread over its links
  size_t min_link_bytes = 16u << 10;  // no link carries less than this
  size_t chunk = 64;                 // octets per push
  int repeat = 3;                    // runs per configuration; the median is reported
  bool flush = false;                // a flush after every push
  size_t batch = 0;                  // links per batch call; 0: plain calls, one link at a time
  memory_kind memory = memory_kind::heap;
  size_t threads = 1;                // the links sharded over this many threads
};

struct memory_use {
  int64_t rss = 0;   // resident bytes of the process
  int64_t heap = 0;  // heap bytes in use, mmap'd blocks included
};

memory_use memory_now() {
  memory_use m;
  long size = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  m.rss = static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
  const struct mallinfo2 mi = mallinfo2();
  m.heap = static_cast<int64_t>(mi.uordblks + mi.hblkhd);
  return m;
}

// One link's position in its data.
struct link_state {
  size_t source;   // offset of the link's data in the pool
  size_t checked;  // decoded octets compared with the source so far
};

struct run_figures {
  double seconds = 0;
  double construct_seconds = 0;
  int64_t wire_bytes = 0;
  memory_use grown;  // growth from constructing the N pairs
  bool ok = true;
};

// The links' objects: from the heap one by one, or all of them in one arena
// of caller memory, 2 MiB aligned, optionally backed by huge pages.
struct link_objects {
  std::vector<encoder> enc_owned;
  std::vector<decoder> dec_owned;
  void* arena = nullptr;
  std::vector<zorv_encoder*> enc;
  std::vector<zorv_decoder*> dec;
  link_objects() = default;
  link_objects(const link_objects&) = delete;
  link_objects& operator=(const link_objects&) = delete;
  ~link_objects() { std::free(arena); }
};

constexpr size_t HUGE_PAGE = size_t{2} << 20;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

bool make_objects(const options& o, size_t n, link_objects& objs) {
  const params p;
  if (o.memory == memory_kind::heap) {
    objs.enc_owned.reserve(n);
    objs.dec_owned.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      objs.enc_owned.emplace_back(p);
      objs.dec_owned.emplace_back(p);
      if (objs.enc_owned.back().state() != status::ok || objs.dec_owned.back().state() != status::ok) return false;
      objs.enc.push_back(objs.enc_owned.back().native_handle());
      objs.dec.push_back(objs.dec_owned.back().native_handle());
    }
    return true;
  }
  // Each state starts on a cache line; an encoder and its decoder side by side.
  const zorv_params cp = to_c(p);
  const size_t enc_size = round_up(zorv_encoder_size(&cp), 64);
  const size_t dec_size = round_up(zorv_decoder_size(&cp), 64);
  const size_t total = round_up(n * (enc_size + dec_size), HUGE_PAGE);
  objs.arena = std::aligned_alloc(HUGE_PAGE, total);
  if (!objs.arena) return false;
  // Before the first touch, so that the pages are huge from the start.
  if (o.memory == memory_kind::huge && madvise(objs.arena, total, MADV_HUGEPAGE) != 0) return false;
  auto* at = static_cast<std::byte*>(objs.arena);
  for (size_t i = 0; i < n; ++i, at += enc_size + dec_size) {
    objs.enc.push_back(zorv_encoder_init(at, enc_size, &cp));
    objs.dec.push_back(zorv_decoder_init(at + enc_size, dec_size, &cp));
    if (!objs.enc.back() || !objs.dec.back()) return false;
  }
  return true;
}

// The data a link's decoder gave must be the next of what its encoder was given.
bool check_decoded(const std::vector<uint8_t>& pool, size_t per_link, link_state& l, const uint8_t* out,
                   size_t n) {
  if (l.checked + n > per_link || std::memcmp(out, pool.data() + l.source + l.checked, n) != 0) return false;
  l.checked += n;
  return true;
}

// Runs links [first_link, first_link + n) on the calling thread; the timing
// starts once every thread of the run has made its objects.
run_figures run_links(const options& o, size_t first_link, size_t n, const std::vector<uint8_t>& pool,
                      size_t per_link, std::barrier<>& start) {
  run_figures fig;
  link_objects objs;
  std::vector<link_state> links(n);
  // Each link starts at its own place in the pool, 64-byte aligned and spread out.
  const size_t span = pool.size() - per_link + 1;
  for (size_t i = 0; i < n; ++i) links[i] = {((first_link + i) * 2654435761u * 64) % span, 0};

  const memory_use before = memory_now();
  const auto c0 = std::chrono::steady_clock::now();
  fig.ok = make_objects(o, n, objs);
  start.arrive_and_wait();
  if (!fig.ok) return fig;
  const auto c1 = std::chrono::steady_clock::now();
  const memory_use after = memory_now();
  fig.construct_seconds = std::chrono::duration<double>(c1 - c0).count();
  fig.grown = {after.rss - before.rss, after.heap - before.heap};

  // Room for a push's worst case, so every call completes at once; one
  // room per job of a batch, since a batch's outputs are read after it.
  const zorv_params cp = to_c(params{});
  const size_t group = std::max<size_t>(o.batch, 1);
  const size_t wire_room = zorv_encoder_bound(o.chunk) + 16;
  const size_t out_room = zorv_decoder_bound(wire_room, &cp);
  std::vector<uint8_t> wire(group * wire_room), decoded(group * out_room);
  std::vector<zorv_encoder_job> enc_jobs(group);
  std::vector<zorv_decoder_job> dec_jobs(group);
  bool ok = true;
  int64_t wire_bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t off = 0; off < per_link && ok; off += o.chunk) {
    const size_t len = std::min(o.chunk, per_link - off);
    for (size_t first = 0; first < n && ok; first += group) {
      const size_t count = std::min(group, n - first);
      for (size_t k = 0; k < count; ++k) {
        const uint8_t* src = pool.data() + links[first + k].source + off;
        enc_jobs[k] = {objs.enc[first + k], src, len, &wire[k * wire_room], wire_room, o.flush ? 1 : 0, {}};
      }
      if (o.batch == 0) {
        // One link at a time, each message through both ends before the next link's.
        zorv_encoder_job& e = enc_jobs[0];
        e.result = zorv_encoder_push(e.encoder, e.in, e.in_size, e.out, e.out_size);
        if (o.flush && e.result.status == ZORV_OK) {
          const zorv_result f = zorv_encoder_flush(e.encoder, &wire[e.result.written], wire_room - e.result.written);
          e.result.written += f.written;
          e.result.status = f.status;
        }
        dec_jobs[0] = {objs.dec[first], e.out, e.result.written, decoded.data(), out_room, {}};
        dec_jobs[0].result = zorv_decoder_push(objs.dec[first], e.out, e.result.written, decoded.data(), out_room);
      } else {
        zorv_encoder_push_batch(enc_jobs.data(), count);
        for (size_t k = 0; k < count; ++k) {
          dec_jobs[k] = {objs.dec[first + k], enc_jobs[k].out, enc_jobs[k].result.written, &decoded[k * out_room],
                         out_room, {}};
        }
        zorv_decoder_push_batch(dec_jobs.data(), count);
      }
      for (size_t k = 0; k < count; ++k) {
        ok = ok && enc_jobs[k].result.status == ZORV_OK && dec_jobs[k].result.status == ZORV_OK &&
             check_decoded(pool, per_link, links[first + k], static_cast<uint8_t*>(dec_jobs[k].out),
                           dec_jobs[k].result.written);
        wire_bytes += static_cast<int64_t>(enc_jobs[k].result.written);
      }
    }
  }
  for (size_t i = 0; i < n && ok; ++i) {
    zorv_result r = zorv_encoder_finish(objs.enc[i], wire.data(), wire_room);
    ok = r.status == ZORV_FINISHED;
    wire_bytes += static_cast<int64_t>(r.written);
    r = zorv_decoder_push(objs.dec[i], wire.data(), r.written, decoded.data(), out_room);
    ok = ok && r.status == ZORV_OK && check_decoded(pool, per_link, links[i], decoded.data(), r.written);
    r = zorv_decoder_finish(objs.dec[i], decoded.data(), out_room);
    ok = ok && r.status == ZORV_FINISHED && check_decoded(pool, per_link, links[i], decoded.data(), r.written) &&
         links[i].checked == per_link;
  }
  const auto t1 = std::chrono::steady_clock::now();
  fig.seconds = std::chrono::duration<double>(t1 - t0).count();
  fig.wire_bytes = wire_bytes;
  fig.ok = fig.ok && ok;
  return fig;
}

// One run of n links sharded over the threads: the time is the slowest
// shard's; the memory is the process's growth while the first shard made
// its objects, which with more threads includes some of the others'.
run_figures run_sharded(const options& o, size_t n, const std::vector<uint8_t>& pool, size_t per_link) {
  const size_t threads = std::min(o.threads, n);
  std::vector<run_figures> shard(threads);
  std::barrier<> start(static_cast<ptrdiff_t>(threads));
  {
    std::vector<std::jthread> workers;
    for (size_t t = 0; t < threads; ++t) {
      const size_t first = n * t / threads, last = n * (t + 1) / threads;
      workers.emplace_back([&, t, first, last] { shard[t] = run_links(o, first, last - first, pool, per_link, start); });
    }
  }
  run_figures fig = shard.front();
  for (const run_figures& f : shard) {
    fig.seconds = std::max(fig.seconds, f.seconds);
    fig.ok = fig.ok && f.ok;
    if (&f != &shard.front()) fig.wire_bytes += f.wire_bytes;
  }
  return fig;
}

std::vector<size_t> parse_list(const char* s) {
  std::vector<size_t> v;
  for (char* end = nullptr; *s; s = *end ? end + 1 : end) {
    v.push_back(std::strtoull(s, &end, 10));
    if (end == s) break;
  }
  return v;
}

bool parse_options(int argc, char** argv, options& o) {
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    const char* value = a + 1 < argc ? argv[a + 1] : nullptr;
    if (!value) return false;
    if (arg == "--links") o.links = parse_list(value);
    else if (arg == "--total-mb") o.total_bytes = std::strtoull(value, nullptr, 10) << 20;
    else if (arg == "--min-link-kb") o.min_link_bytes = std::strtoull(value, nullptr, 10) << 10;
    else if (arg == "--chunk") o.chunk = std::strtoull(value, nullptr, 10);
    else if (arg == "--repeat") o.repeat = std::atoi(value);
    else if (arg == "--flush") o.flush = std::strcmp(value, "1") == 0;
    else if (arg == "--threads") o.threads = std::strtoull(value, nullptr, 10);
    else if (arg == "--batch") o.batch = std::strtoull(value, nullptr, 10);
    else if (arg == "--memory" && std::strcmp(value, "heap") == 0) o.memory = memory_kind::heap;
    else if (arg == "--memory" && std::strcmp(value, "arena") == 0) o.memory = memory_kind::arena;
    else if (arg == "--memory" && std::strcmp(value, "huge") == 0) o.memory = memory_kind::huge;
    else return false;
    ++a;
  }
  return !o.links.empty() && o.chunk != 0 && o.repeat > 0 && o.threads > 0 &&
         std::none_of(o.links.begin(), o.links.end(), [](size_t n) { return n == 0; });
}

int run(int argc, char** argv) {
  options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: links_bench [--links 1,100,10000] [--total-mb 32] [--min-link-kb 16] "
                 "[--chunk 64] [--repeat 3] [--flush 0|1] [--batch N] [--memory heap|arena|huge] [--threads T]\n");
    return 2;
  }
  // Large enough that the links' slices differ even when one link takes a lot.
  size_t pool_size = std::max(o.total_bytes, size_t{8} << 20);
  for (size_t n : o.links) pool_size = std::max(pool_size, 2 * std::max(o.total_bytes / n, o.min_link_bytes));
  const loaded_data pool = generated_text(pool_size, 1);

  static const char* const memory_names[] = {"heap", "arena", "arena on huge pages"};
  std::printf("data: %s, %zu bytes; %zu-octet pushes round-robin%s; default parameters; %s; states: %s; "
              "%zu thread(s)\n",
              pool.origin.c_str(), pool.bytes.size(), o.chunk, o.flush ? ", a flush after each" : "",
              o.batch ? ("batches of " + std::to_string(o.batch) + " links").c_str() : "one link at a time",
              memory_names[static_cast<int>(o.memory)], o.threads);
  // Each object is its record and its dictionary in one block.
  const zorv_params cp = to_c(params{});
  std::printf("memory per link: encoder %zu + decoder %zu bytes\n", zorv_encoder_size(&cp),
              zorv_decoder_size(&cp));
  std::printf("MB = 10^6 bytes; throughput = original octets / time of encode + decode; "
              "median of %d runs (min-max)\n\n",
              o.repeat);
  std::printf("| links | bytes/link | MB/s enc+dec | min-max | ratio | RSS/link | heap/link | setup us/link |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  int status_code = 0;
  for (size_t n : o.links) {
    const size_t per_link = std::max(o.total_bytes / n, o.min_link_bytes);
    std::vector<run_figures> runs;
    for (int r = 0; r < o.repeat; ++r) runs.push_back(run_sharded(o, n, pool.bytes, per_link));
    if (std::any_of(runs.begin(), runs.end(), [](const run_figures& f) { return !f.ok; })) {
      std::printf("| %zu | %zu | FAILED: a decoder's output differs from its encoder's input |||||\n", n,
                  per_link);
      status_code = 1;
      continue;
    }
    std::vector<double> mbs;
    for (const run_figures& f : runs) mbs.push_back(static_cast<double>(n * per_link) / f.seconds / 1e6);
    std::sort(mbs.begin(), mbs.end());
    // Memory from the first run: later runs reuse the heap the first one freed.
    const run_figures& first = runs.front();
    std::printf("| %zu | %zu | %.1f | %.1f-%.1f | %.3f | %.1f KB | %.1f KB | %.1f |\n", n, per_link,
                mbs[mbs.size() / 2], mbs.front(), mbs.back(),
                static_cast<double>(n * per_link) / static_cast<double>(first.wire_bytes),
                static_cast<double>(first.grown.rss) / 1024.0 / static_cast<double>(n),
                static_cast<double>(first.grown.heap) / 1024.0 / static_cast<double>(n),
                first.construct_seconds * 1e6 / static_cast<double>(n));
    std::fflush(stdout);
  }
  return status_code;
}

}  // namespace
}  // namespace zorv::bench

int main(int argc, char** argv) { return zorv::bench::run(argc, argv); }
