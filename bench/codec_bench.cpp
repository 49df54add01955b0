// Micro-benchmarks: in-memory encode and decode of the corpus files through
// the public stream objects, and the two dictionary operations on their own.
//
//   codec_bench [--benchmark_filter=REGEX] [google benchmark flags]
//
// Set ZORV_BENCH_CORPUS to the corpus folder of bench/run.sh to code the
// same files as the side-by-side table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "codec/dictionary.h"
#include "codec/params.h"
#include "tests/support/dict_memory.h"
#include "tests/support/stream_run.h"
#include "zorv/zorv.h"

namespace zorv::bench {
namespace {

// The dictionary benchmarks grow their dictionary from the text file.
constexpr size_t TEXT_FILE = 0;
static_assert(test_data_files[TEXT_FILE].kind == source_kind::english_text);

std::vector<loaded_data>& corpus() {
  static std::vector<loaded_data> files = [] {
    std::vector<loaded_data> v;
    for (const test_data_file& f : test_data_files) v.push_back(load_test_data(f));
    return v;
  }();
  return files;
}

// One whole stream through the runner the tests use: a fresh encoder, the
// input in one push into encoder_bound room, finish. The runner's checks
// cost a few octets' work per call; its output vector is allocated anew
// each time, as a caller's buffer would be.
zorv_test::stream_run encode_whole(const params& p, std::span<const uint8_t> in) {
  return zorv_test::encode_run(p, in);
}

// Room for one octet more than `expected`, so a decoder writing too much shows.
zorv_test::stream_run decode_whole(const params& p, std::span<const uint8_t> wire, size_t expected) {
  return zorv_test::decode_run(p, wire, {.spans = zorv_test::fixed_size(expected + 1)});
}

void bm_encode(benchmark::State& state, size_t file) {
  const std::span<const uint8_t> in = corpus()[file].bytes;
  const params p;
  size_t wire_size = 0;
  for (auto _ : state) {
    const zorv_test::stream_run e = encode_whole(p, in);
    wire_size = e.out.size();
    benchmark::DoNotOptimize(e.out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(in.size()) / static_cast<double>(wire_size);
}

void bm_decode(benchmark::State& state, size_t file) {
  const std::span<const uint8_t> in = corpus()[file].bytes;
  const params p;
  const zorv_test::stream_run wire = encode_whole(p, in);
  const zorv_test::stream_run back = decode_whole(p, wire.out, in.size());
  if (!wire.problem.empty() || !back.problem.empty() || back.state != status::finished ||
      !std::equal(back.out.begin(), back.out.end(), in.begin(), in.end())) {
    state.SkipWithError("decoded output differs from the input");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_whole(p, wire.out, in.size()).out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Greedy parse of a text into the dictionary, as both coders grow it.
struct parse_cursor {
  uint16_t node = NO_NODE;  // current string; NO_NODE before the first character
  uint16_t len = 0;         // characters in it, counting the one being matched
};

// Feeds one character; true when its string end made an entry.
bool parse_step(dictionary& d, const codec_params& p, parse_cursor& c, uint8_t x) {
  const uint16_t char_node = static_cast<uint16_t>(3 + x);
  if (c.node == NO_NODE) {
    c = {char_node, 1};
    return false;
  }
  ++c.len;
  const uint16_t child = dict_find_child(d, c.node, x);
  if (child != NO_NODE) {
    c.node = child;
    return false;
  }
  const bool add = c.len <= p.max_string_len;
  if (add) dict_add_string(d, c.node, x);
  c = {char_node, 1};
  return add;
}

struct filled_dictionary {
  codec_params p;
  std::vector<uint64_t> memory;
  dictionary d;
  parse_cursor cursor;
  size_t text_pos = 0;  // where the parse of the text stopped
};

// The default dictionary grown from the text until it is full. False when
// the text is too repetitive to fill it within a few passes.
bool fill(filled_dictionary& f, const std::vector<uint8_t>& text) {
  f.p = derive_params(params{});
  zorv_test::place_dictionary(f.d, f.p, f.memory);
  for (size_t steps = 0; !f.d.dict_full && steps < 8 * text.size(); ++steps) {
    parse_step(f.d, f.p, f.cursor, text[f.text_pos]);
    f.text_pos = (f.text_pos + 1) % text.size();
  }
  return f.d.dict_full;
}

struct query {
  uint16_t node;
  uint8_t x;
};

// Every (parent, character) of a defined entry: each one a hit.
std::vector<query> hit_queries(const dictionary& d) {
  std::vector<query> q;
  for (uint32_t e = d.first_dict_code; e < d.size; ++e) {
    if (d.nodes[e].parent != NO_NODE) q.push_back({d.nodes[e].parent, d.nodes[e].ch});
  }
  std::shuffle(q.begin(), q.end(), std::mt19937(7));
  return q;
}

// As many (node, character) pairs without that child, over characters and
// entries alike, drawn with a fixed seed.
std::vector<query> miss_queries(const dictionary& d, size_t n) {
  std::vector<query> q;
  std::mt19937 rng(11);
  while (q.size() < n) {
    const auto node = static_cast<uint16_t>(3 + rng() % (d.size - 3u));
    const auto x = static_cast<uint8_t>(rng());
    if (d.nodes[node].parent == NO_NODE && node >= d.first_dict_code) continue;  // undefined slot
    if (dict_find_child(d, node, x) == NO_NODE) q.push_back({node, x});
  }
  return q;
}

void bm_find_child(benchmark::State& state, bool hits) {
  filled_dictionary f;
  if (!fill(f, corpus()[TEXT_FILE].bytes)) {
    state.SkipWithError("the text does not fill the dictionary");
    return;
  }
  const std::vector<query> q = hits ? hit_queries(f.d) : miss_queries(f.d, hit_queries(f.d).size());
  size_t found = 0;
  for (auto _ : state) {
    for (const query& one : q) found += dict_find_child(f.d, one.node, one.x) != NO_NODE;
  }
  benchmark::DoNotOptimize(found);
  if (found != (hits ? q.size() * state.iterations() : 0)) state.SkipWithError("query set is wrong");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * q.size()));
}

// Entries made in a full dictionary, each reclaiming a leaf. Each string end
// needs the search that failed before it, so the figure includes the searches
// of the parse.
void bm_add_string_full(benchmark::State& state) {
  const std::vector<uint8_t>& text = corpus()[TEXT_FILE].bytes;
  filled_dictionary f;
  if (!fill(f, text)) {
    state.SkipWithError("the text does not fill the dictionary");
    return;
  }
  constexpr size_t CHUNK = 4096;
  int64_t added = 0;
  int64_t chars = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < CHUNK; ++i) {
      added += parse_step(f.d, f.p, f.cursor, text[f.text_pos]);
      f.text_pos = f.text_pos + 1 == text.size() ? 0 : f.text_pos + 1;
    }
    chars += CHUNK;
  }
  state.SetItemsProcessed(added);
  state.counters["chars_per_add"] = added ? static_cast<double>(chars) / static_cast<double>(added) : 0;
}

void register_all() {
  for (size_t i = 0; i < test_data_count; ++i) {
    const test_data_file& f = test_data_files[i];
    const loaded_data& d = corpus()[i];
    benchmark::AddCustomContext(std::string("data.") + f.label,
                                d.origin + ", " + std::to_string(d.bytes.size()) + " bytes");
    benchmark::RegisterBenchmark((std::string("encode/") + f.label).c_str(), bm_encode, i);
    benchmark::RegisterBenchmark((std::string("decode/") + f.label).c_str(), bm_decode, i);
  }
  benchmark::RegisterBenchmark("dict_find_child/hit", bm_find_child, true);
  benchmark::RegisterBenchmark("dict_find_child/miss", bm_find_child, false);
  benchmark::RegisterBenchmark("dict_add_string/full", bm_add_string_full);
}

}  // namespace
}  // namespace zorv::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zorv::bench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
