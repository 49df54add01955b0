// Data shared by the benchmarks: one table of corpus files, each found on
// this machine (or in the folder bench/run.sh assembled) and replaced by
// generated data with a fixed seed when nothing suitable is there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace zorv::bench {

enum class source_kind : uint8_t {
  english_text,  // licences and package documentation, concatenated
  c_headers,     // /usr/include, concatenated
  elf_binary,    // the largest executable or library up to 16 MB, cut to size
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

// Loaded data and a note of where it came from, for the benchmark context.
struct loaded_data {
  std::string bytes;
  std::string origin;
};

namespace detail {

namespace fs = std::filesystem;

inline std::string read_prefix(const fs::path& path, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  std::string s(limit, '\0');
  f.read(s.data(), static_cast<std::streamsize>(limit));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

// A NUL in the first block marks a file as binary.
inline bool looks_textual(const std::string& head) {
  return !head.empty() && head.find('\0') == std::string::npos;
}

// Regular files (not links) under root, sorted, so a machine always gives the same order.
template <typename Accept>
std::vector<fs::path> files_under(const fs::path& root, Accept accept) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    if (!sec && fs::is_regular_file(st) && accept(it->path())) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Appends textual files until limit bytes are held.
inline void append_text_files(const std::vector<fs::path>& files, size_t limit, std::string& out) {
  for (const fs::path& p : files) {
    if (out.size() >= limit) break;
    std::string s = read_prefix(p, limit - out.size());
    if (looks_textual(s.substr(0, 4096))) out += s;
  }
}

inline loaded_data english_text(size_t limit) {
  loaded_data d;
  append_text_files(files_under("/usr/share/common-licenses", [](const fs::path&) { return true; }),
                    limit, d.bytes);
  append_text_files(files_under("/usr/share/doc",
                                [](const fs::path& p) {
                                  const std::string name = p.filename().string();
                                  return name == "copyright" || name.starts_with("README") ||
                                         p.extension() == ".txt";
                                }),
                    limit, d.bytes);
  d.origin = "/usr/share/common-licenses + /usr/share/doc (copyright, README*, *.txt)";
  return d;
}

inline loaded_data c_headers(size_t limit) {
  loaded_data d;
  append_text_files(files_under("/usr/include", [](const fs::path& p) { return p.extension() == ".h"; }),
                    limit, d.bytes);
  d.origin = "/usr/include/**/*.h";
  return d;
}

inline bool is_elf(const fs::path& p) { return read_prefix(p, 4) == "\x7f" "ELF"; }

inline loaded_data elf_binary(size_t limit) {
  constexpr uintmax_t MAX_CANDIDATE = 16u << 20;
  loaded_data d;
  fs::path best;
  uintmax_t best_size = 0;
  for (const char* dir : {"/usr/bin", "/usr/lib", "/usr/libexec"}) {
    for (const fs::path& p : files_under(dir, [](const fs::path&) { return true; })) {
      std::error_code ec;
      const uintmax_t size = fs::file_size(p, ec);
      if (!ec && size > best_size && size <= MAX_CANDIDATE && is_elf(p)) {
        best = p;
        best_size = size;
      }
    }
  }
  if (!best.empty()) {
    d.bytes = read_prefix(best, limit);
    d.origin = best.string();
  }
  return d;
}

// Words drawn with a skewed distribution from a fixed vocabulary, with
// punctuation and line breaks: compresses roughly as prose does.
inline std::string generated_text(size_t n, uint32_t seed) {
  static const char* const words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
      "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
      "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "link",
      "data", "line", "character", "receiver", "modem", "buffer", "terminal", "transmit",
      "compression", "dictionary", "string", "channel", "protocol", "message", "sequence",
      "software", "license", "copyright", "distribution", "permission", "warranty", "notice"};
  constexpr size_t word_count = std::size(words);
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 16);
  size_t column = 0;
  while (s.size() < n) {
    // The product of two uniform draws favours the first words, as word frequencies do.
    const size_t w = (rng() % word_count) * (rng() % word_count) / word_count;
    s += words[w];
    column += std::char_traits<char>::length(words[w]) + 1;
    const uint32_t r = rng() % 64;
    if (r == 0) s += '.';
    if (r == 1) s += ',';
    if (column > 72) {
      s += '\n';
      column = 0;
    } else {
      s += ' ';
    }
  }
  s.resize(n);
  return s;
}

inline std::string generated_random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

}  // namespace detail

inline loaded_data generated_text(size_t n, uint32_t seed) {
  return {detail::generated_text(n, seed), "generated text-like words, seed " + std::to_string(seed)};
}

// The corpus folder of bench/run.sh first, then the machine, then generated data.
inline loaded_data load_test_data(const test_data_file& f) {
  loaded_data d;
  if (const char* corpus = std::getenv("ZORV_BENCH_CORPUS"); corpus && f.corpus_name) {
    const std::filesystem::path p = std::filesystem::path(corpus) / f.corpus_name;
    d.bytes = detail::read_prefix(p, f.size_limit);
    d.origin = p.string();
  }
  if (d.bytes.empty()) {
    switch (f.kind) {
      case source_kind::english_text: d = detail::english_text(f.size_limit); break;
      case source_kind::c_headers: d = detail::c_headers(f.size_limit); break;
      case source_kind::elf_binary: d = detail::elf_binary(f.size_limit); break;
      case source_kind::random_bytes: break;
    }
  }
  if (d.bytes.empty()) {
    const uint32_t seed = 301;
    d = f.kind == source_kind::random_bytes
            ? loaded_data{detail::generated_random(f.size_limit, seed),
                          "generated random bytes, seed " + std::to_string(seed)}
            : generated_text(f.size_limit, seed);
  }
  return d;
}

}  // namespace zorv::bench
