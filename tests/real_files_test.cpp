// Both programs over files of a few MB found on this machine: prose, C
// headers, an executable and already-compressed data. Each is compressed and
// decoded through the programs' own files and compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using zorv_test::process_result;
using zorv_test::read_file;
using zorv_test::run_process;
using zorv_test::temp_dir;
using zorv_test::write_file;

constexpr size_t MiB = 1 << 20;
constexpr size_t TARGET_SIZE = 3 * MiB;  // each assembled input stops growing here
constexpr size_t MIN_SIZE = 256 * 1024;  // less than this is no test of a real file

// Regular files under `root` (not following links) whose name passes `keep`,
// in sorted order so that every run assembles the same input.
std::vector<fs::path> files_under(const fs::path& root,
                                  const std::function<bool(const fs::path&)>& keep) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       it != end; it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path()))
      found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The files concatenated in order until the target size.
std::string concatenate(const std::vector<fs::path>& files) {
  std::string all;
  for (const fs::path& f : files) {
    if (all.size() >= TARGET_SIZE) break;
    try {
      all += read_file(f);
    } catch (const std::exception&) {
      // unreadable: leave it out
    }
  }
  if (all.size() > TARGET_SIZE) all.resize(TARGET_SIZE);
  return all;
}

bool has_extension(const fs::path& p, const char* ext) { return p.extension() == ext; }

std::string licence_and_copyright_text() {
  std::vector<fs::path> files =
      files_under("/usr/share/common-licenses", [](const fs::path&) { return true; });
  const std::vector<fs::path> copyrights =
      files_under("/usr/share/doc", [](const fs::path& p) { return p.filename() == "copyright"; });
  files.insert(files.end(), copyrights.begin(), copyrights.end());
  return concatenate(files);
}

std::string c_headers() {
  return concatenate(
      files_under("/usr/include", [](const fs::path& p) { return has_extension(p, ".h"); }));
}

std::string gzip_files() {
  return concatenate(
      files_under("/usr/share/doc", [](const fs::path& p) { return has_extension(p, ".gz"); }));
}

// One executable or library of a few MB, whole.
std::string elf_binary() {
  for (const char* root : {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"}) {
    std::error_code ec;
    for (const fs::path& p : files_under(root, [&](const fs::path& f) {
           const auto size = fs::file_size(f, ec);
           return !ec && size >= 2 * MiB && size <= 8 * MiB;
         })) {
      std::string content;
      try {
        content = read_file(p);
      } catch (const std::exception&) {
        continue;
      }
      if (content.compare(0, 4,
                          "\x7f"
                          "ELF") == 0)
        return content;
    }
  }
  return "";
}

struct file_kind {
  const char* name;
  std::string (*assemble)();
};

const file_kind KINDS[] = {
    {"text", licence_and_copyright_text},
    {"source", c_headers},
    {"elf", elf_binary},
    {"compressed", gzip_files},
};

struct program_under_test {
  const char* name;
  const char* path;
};

const program_under_test PROGRAMS[] = {{"zorv4", ZORV4_BIN}, {"zorv4p", ZORV4P_BIN}};

struct parameter_set {
  const char* name;
  std::vector<std::string> options;
  int char_bits;
};

const parameter_set PARAMETER_SETS[] = {
    {"defaults", {}, 8},
    {"small", {"-P1=512", "-P2=6"}, 8},
    {"large", {"-P1=65535", "-P2=250"}, 8},
    {"seven_bit", {"-P3=7"}, 7},
};

// The number on one line of the report, such as "           .. bytes in 100 \n".
std::optional<long long> report_count(const std::string& out, const char* what) {
  const std::regex line(std::string("\n           \\.\\. ") + what + " ([0-9]+) \n");
  std::smatch m;
  if (!std::regex_search(out, m, line)) return std::nullopt;
  return std::stoll(m[1]);
}

// Everything after the last bar line: the report alone, which keeps the
// search short for zorv4's long output.
std::string tail_of(const std::string& out) {
  const size_t at = out.rfind("Run time ");
  return at == std::string::npos ? out : out.substr(at);
}

std::string reduced_to(const std::string& data, int char_bits) {
  std::string r = data;
  const auto mask = static_cast<unsigned char>((1u << char_bits) - 1);
  for (char& c : r) c = static_cast<char>(static_cast<unsigned char>(c) & mask);
  return r;
}

void PrintTo(const file_kind& k, std::ostream* os) { *os << k.name; }

class RealFiles : public testing::TestWithParam<file_kind> {};

TEST_P(RealFiles, RoundTripThroughBothPrograms) {
  const std::string data = GetParam().assemble();
  if (data.size() < MIN_SIZE)
    GTEST_SKIP() << "no " << GetParam().name << " file of some size found";

  temp_dir dir;
  write_file(dir / "input.bin", data);
  for (const program_under_test& prog : PROGRAMS) {
    for (const parameter_set& set : PARAMETER_SETS) {
      SCOPED_TRACE(std::string(prog.name) + " " + set.name);
      std::vector<std::string> args = set.options;
      args.insert(args.end(), {"input.bin", "stream.cmp"});
      const process_result c = run_process(prog.path, args, dir.path);
      ASSERT_TRUE(c.exited && c.status == 0) << describe_end(c) << "\n" << tail_of(c.out);
      const auto stream_size = static_cast<long long>(fs::file_size(dir / "stream.cmp"));
      const std::string report = tail_of(c.out);
      EXPECT_EQ(report_count(report, "bytes in"), static_cast<long long>(data.size())) << report;
      const auto bytes_out = report_count(report, "bytes out");
      ASSERT_TRUE(bytes_out) << report;
      EXPECT_LE(*bytes_out, stream_size);

      args = {"-d"};
      args.insert(args.end(), set.options.begin(), set.options.end());
      args.insert(args.end(), {"stream.cmp", "decoded.bin"});
      const process_result d = run_process(prog.path, args, dir.path);
      ASSERT_TRUE(d.exited && d.status == 0) << describe_end(d) << "\n" << d.out;
      const std::string decoded = read_file(dir / "decoded.bin");
      const std::string expected = set.char_bits == 8 ? data : reduced_to(data, set.char_bits);
      ASSERT_EQ(decoded.size(), expected.size());
      const auto diff = std::mismatch(decoded.begin(), decoded.end(), expected.begin());
      EXPECT_TRUE(diff.first == decoded.end())
          << "first difference at octet " << (diff.first - decoded.begin());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealFiles, testing::ValuesIn(KINDS),
                         [](const testing::TestParamInfo<file_kind>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
