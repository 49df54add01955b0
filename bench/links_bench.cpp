// Many links in one process, as a link concentrator runs them: N encoder and
// decoder pairs with the default parameters, fed small pushes round-robin,
// each encoder's output going straight into its own decoder. Reports the
// aggregate throughput of original data through encode + decode, the
// compression ratio, and the memory each link costs.
//
//   links_bench [--links 1,100,10000] [--total-mb 32] [--min-link-kb 16]
//               [--chunk 64] [--repeat 3]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "codec/decoder.h"
#include "codec/dictionary.h"
#include "codec/encoder.h"
#include "zorv/zorv.h"

namespace zorv::bench {
namespace {

struct options {
  std::vector<size_t> links{1, 100, 10000};
  size_t total_bytes = 32u << 20;    // original data per configuration, spread over its links
  size_t min_link_bytes = 16u << 10;  // no link carries less than this
  size_t chunk = 64;                 // octets per push
  int repeat = 3;                    // runs per configuration; the median is reported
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

struct link_run {
  const std::vector<uint8_t>& pool;
  size_t per_link;
  std::vector<uint8_t> wire;     // one push's encoder output, reused by every link
  std::vector<uint8_t> decoded;  // one push's decoder output
  int64_t wire_bytes = 0;
  bool ok = true;
};

// Hands a piece of stream to a link's decoder and checks what comes out
// against the data that link's encoder was given.
void feed_decoder(link_run& run, decoder& dec, link_state& l, std::span<const uint8_t> in, bool end) {
  run.wire_bytes += static_cast<int64_t>(in.size());
  for (bool done = false; !done;) {
    const bool finishing = end && in.empty();
    const result r = finishing ? dec.finish(run.decoded) : dec.push(in, run.decoded);
    const bool broken = r.state != status::ok && r.state != status::more_output && r.state != status::finished;
    if (broken || l.checked + r.produced > run.per_link ||
        std::memcmp(run.decoded.data(), run.pool.data() + l.source + l.checked, r.produced) != 0) {
      run.ok = false;
      return;
    }
    l.checked += r.produced;
    in = in.subspan(r.consumed);
    done = r.state != status::more_output && (finishing || (in.empty() && !end));
  }
  if (end && l.checked != run.per_link) run.ok = false;
}

run_figures run_links(const options& o, size_t n, const std::vector<uint8_t>& pool, size_t per_link) {
  run_figures fig;
  std::vector<encoder> enc;
  std::vector<decoder> dec;
  std::vector<link_state> links(n);
  enc.reserve(n);
  dec.reserve(n);
  // Each link starts at its own place in the pool, 64-byte aligned and spread out.
  const size_t span = pool.size() - per_link + 1;
  for (size_t i = 0; i < n; ++i) links[i] = {(i * 2654435761u * 64) % span, 0};

  const memory_use before = memory_now();
  const auto c0 = std::chrono::steady_clock::now();
  const params p;
  for (size_t i = 0; i < n; ++i) {
    enc.emplace_back(p);
    dec.emplace_back(p);
    if (enc.back().state() != status::ok || dec.back().state() != status::ok) {
      fig.ok = false;
      return fig;
    }
  }
  const auto c1 = std::chrono::steady_clock::now();
  const memory_use after = memory_now();
  fig.construct_seconds = std::chrono::duration<double>(c1 - c0).count();
  fig.grown = {after.rss - before.rss, after.heap - before.heap};

  // Room for a push's worst case, so every push completes in one call.
  link_run run{pool, per_link, std::vector<uint8_t>(8 * o.chunk + 64), std::vector<uint8_t>(4096)};
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t off = 0; off < per_link && run.ok; off += o.chunk) {
    const size_t len = std::min(o.chunk, per_link - off);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* src = pool.data() + links[i].source + off;
      const result r = enc[i].push({src, len}, run.wire);
      if (r.state != status::ok) run.ok = false;
      feed_decoder(run, dec[i], links[i], std::span(run.wire).first(r.produced), false);
    }
  }
  for (size_t i = 0; i < n && run.ok; ++i) {
    const result r = enc[i].finish(run.wire);
    if (r.state != status::finished) run.ok = false;
    feed_decoder(run, dec[i], links[i], std::span(run.wire).first(r.produced), true);
  }
  const auto t1 = std::chrono::steady_clock::now();
  fig.seconds = std::chrono::duration<double>(t1 - t0).count();
  fig.wire_bytes = run.wire_bytes;
  fig.ok = fig.ok && run.ok;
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
    else return false;
    ++a;
  }
  return !o.links.empty() && o.chunk != 0 && o.repeat > 0 &&
         std::none_of(o.links.begin(), o.links.end(), [](size_t n) { return n == 0; });
}

int run(int argc, char** argv) {
  options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: links_bench [--links 1,100,10000] [--total-mb 32] [--min-link-kb 16] "
                 "[--chunk 64] [--repeat 3]\n");
    return 2;
  }
  // Large enough that the links' slices differ even when one link takes a lot.
  size_t pool_size = std::max(o.total_bytes, size_t{8} << 20);
  for (size_t n : o.links) pool_size = std::max(pool_size, 2 * std::max(o.total_bytes / n, o.min_link_bytes));
  const loaded_data pool = generated_text(pool_size, 1);

  std::printf("data: %s, %zu bytes; %zu-octet pushes round-robin; default parameters\n",
              pool.origin.c_str(), pool.bytes.size(), o.chunk);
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
    for (int r = 0; r < o.repeat; ++r) runs.push_back(run_links(o, n, pool.bytes, per_link));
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
