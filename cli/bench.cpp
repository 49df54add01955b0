// -b: each file read into memory, then compressed and decompressed there as
// often as the time allows; the fastest pass of each direction is reported.
// Only the coding is timed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>

#include "cli/container_coding.h"
#include "cli/files.h"
#include "cli/io.h"
#include "cli/raw_coding.h"
#include "cli/run.h"
#include "cli/worker_pool.h"

namespace zorv_cli {
namespace {

// -b holds the input, its compressed form and its decoded form in memory at
// once; it takes regular files only (a device or a pipe may never end) and
// no more than this.
constexpr uint64_t MAX_BENCH_INPUT = uint64_t{1} << 30;
constexpr const char* NOT_REGULAR = "-b takes regular files only, as it reads each whole into memory";

std::vector<uint8_t> read_whole(const std::string& name) {
  // Looked at before it is opened: opening a FIFO waits for a writer.
  struct stat st {};
  const int looked = name == "-" ? fstat(STDIN_FILENO, &st) : stat(name.c_str(), &st);
  if (looked == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw std::runtime_error(NOT_REGULAR);
  input_file in;
  open_input(in, name);
  if (!S_ISREG(in.st.st_mode)) throw std::runtime_error(NOT_REGULAR);
  if (static_cast<uint64_t>(in.st.st_size) > MAX_BENCH_INPUT) {
    throw std::runtime_error("larger than the 1 GiB that -b reads into memory");
  }
  fd_source src(in.fd);
  memory_sink all;
  std::vector<uint8_t> buf(1 << 20);
  for (size_t n; (n = src.read(buf)) != 0;) {
    all.write(std::span(buf).first(n));
    if (all.data.size() > MAX_BENCH_INPUT) throw std::runtime_error("grew past the 1 GiB that -b reads into memory");
  }
  return std::move(all.data);
}

// The fastest pass in `seconds` (at least one), in seconds. Passes are
// timed in batches of at least MIN_BATCH, so that a small input's pass is
// not lost in the clock's resolution and the call around it.
double fastest_pass(double seconds, const std::function<void()>& pass) {
  using clock = std::chrono::steady_clock;
  constexpr double MIN_BATCH = 0.01;
  const auto start = clock::now();
  double best = 1e300;
  uint64_t batch = 1;
  do {
    const auto t0 = clock::now();
    for (uint64_t i = 0; i < batch; ++i) pass();
    const double took = std::chrono::duration<double>(clock::now() - t0).count();
    best = std::min(best, took / static_cast<double>(batch));
    if (took < MIN_BATCH) batch *= 2;
  } while (std::chrono::duration<double>(clock::now() - start).count() < seconds);
  return best;
}

double mb_per_s(size_t octets, double seconds) {
  return seconds > 0 ? static_cast<double>(octets) / seconds / 1e6 : 0.0;
}

// Compressed size of the data as one stream, single-threaded.
size_t one_stream_size(const std::vector<uint8_t>& data, const zorv::params& p) {
  memory_source src(data);
  memory_sink out;
  encode_raw(src, out, p, live_settings{}, nullptr);
  return out.data.size();
}

void bench_file(const run_settings& s, const std::string& name) {
  const std::vector<uint8_t> data = read_whole(name);
  // No more workers than frames, as for a file run: a small input is coded
  // on the calling thread, with no pool set up for each pass.
  const uint64_t frame_size = header_for(s, data.size()).frame_size;
  const uint64_t frames = std::max<uint64_t>(1, (data.size() + frame_size - 1) / frame_size);
  const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(thread_count(s.threads), frames));
  const unsigned workers = threads <= 1 || s.raw ? 0 : threads;
  memory_sink packed, unpacked;
  const double enc = fastest_pass(s.bench_seconds, [&] {
    memory_source src(data);
    packed.data.clear();
    if (s.raw) {
      encode_raw(src, packed, s.header.p, live_settings{}, nullptr);
    } else {
      compress_container(src, packed, header_for(s, data.size()), workers, nullptr);
    }
  });
  const double dec = fastest_pass(s.bench_seconds, [&] {
    memory_source src(packed.data);
    unpacked.data.clear();
    if (s.raw) {
      decode_raw(src, unpacked, s.header.p, nullptr);
    } else {
      decompress_container(src, unpacked, workers, nullptr);
    }
  });
  if (unpacked.data != data) throw std::runtime_error("did not decode back to the input");
  const double r = static_cast<double>(data.size()) / static_cast<double>(packed.data.size());
  std::printf("%s: %zu -> %zu (ratio %.4f), compress %.1f MB/s, decompress %.1f MB/s, %s",
              name.c_str(), data.size(), packed.data.size(), r, mb_per_s(data.size(), enc),
              mb_per_s(data.size(), dec),
              s.raw ? "one stream, one thread" : (std::to_string(threads) + " thread(s)").c_str());
  if (!s.raw && !data.empty()) {
    const double whole = static_cast<double>(data.size()) / static_cast<double>(one_stream_size(data, s.header.p));
    std::printf("; one whole stream: ratio %.4f, framing costs %.3f%%", whole, 100.0 * (1.0 - r / whole));
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

bool run_bench(const run_settings& s) {
  bool all_done = true;
  for (const std::string& name : s.files) {
    const std::string shown = name == "-" ? "(stdin)" : name;
    try {
      bench_file(s, name);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "zorv: %s: out of memory\n", shown.c_str());
      all_done = false;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zorv: %s: %s\n", shown.c_str(), e.what());
      all_done = false;
    }
  }
  return all_done;
}

}  // namespace zorv_cli
