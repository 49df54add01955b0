// Real files of this machine as test and benchmark data: prose, C headers,
// an executable and compressed files. Each is assembled the same way on
// every run (regular files only, links not followed, sorted paths), so a
// machine always gives the same octets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace zorv_test {

// Assembled data and a note of where it came from.
struct machine_data {
  std::vector<uint8_t> bytes;
  std::string origin;
};

namespace machine_detail {

namespace fs = std::filesystem;

// Regular files under root (not following links) that pass `keep`, sorted.
template <typename Keep>
std::vector<fs::path> files_under(const fs::path& root, Keep keep) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (fs::is_regular_file(it->symlink_status(sec)) && !sec && keep(it->path())) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The first `limit` octets of a file; fewer for a short or unreadable one.
inline std::vector<uint8_t> read_prefix(const fs::path& path, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> s(limit);
  f.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(limit));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

// Appends the files until limit octets are held; `textual` leaves out files
// with a NUL in their first block.
inline void append_files(const std::vector<fs::path>& files, size_t limit, bool textual,
                         std::vector<uint8_t>& out) {
  for (const fs::path& p : files) {
    if (out.size() >= limit) break;
    const std::vector<uint8_t> s = read_prefix(p, limit - out.size());
    const auto head_end = s.begin() + static_cast<ptrdiff_t>(std::min<size_t>(s.size(), 4096));
    if (textual && (s.empty() || std::find(s.begin(), head_end, 0) != head_end)) continue;
    out.insert(out.end(), s.begin(), s.end());
  }
}

}  // namespace machine_detail

// Licences and package documentation (copyright, README*, *.txt), concatenated.
inline machine_data machine_text(size_t limit) {
  namespace md = machine_detail;
  machine_data d{{}, "/usr/share/common-licenses + /usr/share/doc (copyright, README*, *.txt)"};
  md::append_files(md::files_under("/usr/share/common-licenses", [](const md::fs::path&) { return true; }),
                   limit, true, d.bytes);
  md::append_files(md::files_under("/usr/share/doc",
                                   [](const md::fs::path& p) {
                                     const std::string name = p.filename().string();
                                     return name == "copyright" || name.starts_with("README") ||
                                            p.extension() == ".txt";
                                   }),
                   limit, true, d.bytes);
  return d;
}

// C headers of /usr/include, concatenated.
inline machine_data machine_headers(size_t limit) {
  namespace md = machine_detail;
  machine_data d{{}, "/usr/include/**/*.h"};
  md::append_files(md::files_under("/usr/include", [](const md::fs::path& p) { return p.extension() == ".h"; }),
                   limit, true, d.bytes);
  return d;
}

// The first `limit` octets of the largest executable or library of at most
// 16 MB, as bench/run.sh picks it.
inline machine_data machine_elf(size_t limit) {
  namespace md = machine_detail;
  constexpr uintmax_t MAX_CANDIDATE = 16u << 20;
  const std::vector<uint8_t> elf_magic = {0x7F, 'E', 'L', 'F'};
  md::fs::path best;
  uintmax_t best_size = 0;
  for (const char* dir : {"/usr/bin", "/usr/lib", "/usr/libexec"}) {
    for (const md::fs::path& p : md::files_under(dir, [](const md::fs::path&) { return true; })) {
      std::error_code ec;
      const uintmax_t size = md::fs::file_size(p, ec);
      if (!ec && size > best_size && size <= MAX_CANDIDATE && md::read_prefix(p, 4) == elf_magic) {
        best = p;
        best_size = size;
      }
    }
  }
  if (best.empty()) return {};
  return {md::read_prefix(best, limit), best.string()};
}

// Gzip files of /usr/share/doc, concatenated: data that does not compress.
inline machine_data machine_compressed(size_t limit) {
  namespace md = machine_detail;
  machine_data d{{}, "/usr/share/doc/**/*.gz"};
  md::append_files(md::files_under("/usr/share/doc", [](const md::fs::path& p) { return p.extension() == ".gz"; }),
                   limit, false, d.bytes);
  return d;
}

}  // namespace zorv_test
