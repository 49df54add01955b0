// Data shared by the benchmarks: one table of corpus files, each taken from
// the folder bench/run.sh assembled, else found on this machine as the real
// files test finds it, else generated with a fixed seed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/generators.h"
#include "tests/support/machine_files.h"

namespace zorv::bench {

enum class source_kind : uint8_t {
  english_text,  // licences and package documentation, concatenated
  c_headers,     // /usr/include, concatenated
  elf_binary,    // an executable or library of at least the size, cut to it
  random_bytes,  // always generated: the incompressible case
};

struct test_data_file {
  const char* label;        // benchmark name suffix
  const char* corpus_name;  // file name inside $ZORV_BENCH_CORPUS, as bench/run.sh writes it
  source_kind kind;
  size_t size_limit;        // bytes taken at most
};

inline constexpr test_data_file test_data_files[] = {
    {"text", "text.txt", source_kind::english_text, 1u << 20},
    {"headers", "headers.h", source_kind::c_headers, 1u << 20},
    {"binary", "binary.elf", source_kind::elf_binary, 1u << 20},
    {"random", nullptr, source_kind::random_bytes, 1u << 20},
};
inline constexpr size_t test_data_count = std::size(test_data_files);

using loaded_data = zorv_test::machine_data;

// Seeded text-like words, the tests' generator.
inline loaded_data generated_text(size_t n, uint64_t seed) {
  return {zorv_test::text_like(n, seed), "generated text-like words, seed " + std::to_string(seed)};
}

// The corpus folder of bench/run.sh first, then the machine, then generated data.
inline loaded_data load_test_data(const test_data_file& f) {
  loaded_data d;
  if (const char* corpus = std::getenv("ZORV_BENCH_CORPUS"); corpus && f.corpus_name) {
    const std::filesystem::path p = std::filesystem::path(corpus) / f.corpus_name;
    d = {zorv_test::machine_detail::read_prefix(p, f.size_limit), p.string()};
  }
  if (d.bytes.empty()) {
    switch (f.kind) {
      case source_kind::english_text: d = zorv_test::machine_text(f.size_limit); break;
      case source_kind::c_headers: d = zorv_test::machine_headers(f.size_limit); break;
      case source_kind::elf_binary: d = zorv_test::machine_elf(f.size_limit); break;
      case source_kind::random_bytes: break;
    }
  }
  if (d.bytes.empty()) {
    const uint64_t seed = 301;
    d = f.kind == source_kind::random_bytes
            ? loaded_data{zorv_test::random_octets(f.size_limit, seed),
                          "generated random bytes, seed " + std::to_string(seed)}
            : generated_text(f.size_limit, seed);
  }
  return d;
}

}  // namespace zorv::bench
