// Both programs over files of a few MB found on this machine: prose, C
// headers, an executable and already-compressed data. Each is compressed and
// decoded through the programs' own files and compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/machine_files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using zorv_test::process_result;
using zorv_test::read_file;
using zorv_test::run_process;
using zorv_test::temp_dir;
using zorv_test::write_file;

// Compresses assembled file data with both programs under several parameter sets, then decodes it
// and compares the result with the input. The parameterised test runs once for each kind of data
// and is skipped when too little was found. Within it each program and parameter set shares one
// temporary directory, so a later round writes over the files of the one before it. The encoder's
// printed counts are also read back from its report and checked against the real sizes.
constexpr size_t MiB = 1 << 20;
constexpr size_t TARGET_SIZE = 3 * MiB;  // each assembled input is cut here
constexpr size_t MIN_SIZE = 256 * 1024;  // less than this is no test of a real file

struct file_kind {
  const char* name;
  zorv_test::machine_data (*assemble)(size_t limit);
};

const file_kind KINDS[] = {
    {"text", zorv_test::machine_text},
    {"source", zorv_test::machine_headers},
    {"elf", zorv_test::machine_elf},
    {"compressed", zorv_test::machine_compressed},
};

struct program_under_test {
  const char* name;
  const char* path;
};

const program_under_test PROGRAMS[] = {{"zorv4", ZORV4_BIN}, {"zorv4p", ZORV4P_BIN}};

struct parameter_set {
  const char* name;
  std::vector<std::string> options;
  // Must agree with any -P3 in options, because the expected output is worked out from this number
  // and not from the option text.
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
  // The leading newline ties the match to the start of a line. The text in what goes into the
  // pattern unescaped, so it must hold no regex characters.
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
  // For 7 bits the mask is 127, so octet 0xC3 becomes 0x43; for 8 bits it is 255 and changes
  // nothing.
  const auto mask = static_cast<unsigned char>((1u << char_bits) - 1);
  for (char& c : r) c = static_cast<char>(static_cast<unsigned char>(c) & mask);
  return r;
}

void PrintTo(const file_kind& k, std::ostream* os) { *os << k.name; }

class RealFiles : public testing::TestWithParam<file_kind> {};

TEST_P(RealFiles, RoundTripThroughBothPrograms) {
  const std::vector<uint8_t> found = GetParam().assemble(TARGET_SIZE).bytes;
  const std::string data(found.begin(), found.end());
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
      // Stops here on failure, since a stream.cmp left by an earlier round would otherwise be
      // measured and decoded.
      ASSERT_TRUE(c.exited && c.status == 0) << describe_end(c) << "\n" << tail_of(c.out);
      const auto stream_size = static_cast<long long>(fs::file_size(dir / "stream.cmp"));
      const std::string report = tail_of(c.out);
      // A missing line gives nullopt, which compares unequal to a number and so fails as well.
      EXPECT_EQ(report_count(report, "bytes in"), static_cast<long long>(data.size())) << report;
      const auto bytes_out = report_count(report, "bytes out");
      ASSERT_TRUE(bytes_out) << report;
      // Not an equality: the reported count leaves out some octets that the stream does contain.
      EXPECT_LE(*bytes_out, stream_size);

      args = {"-d"};
      // The decoder is given the same options as the encoder.
      args.insert(args.end(), set.options.begin(), set.options.end());
      args.insert(args.end(), {"stream.cmp", "decoded.bin"});
      const process_result d = run_process(prog.path, args, dir.path);
      ASSERT_TRUE(d.exited && d.status == 0) << describe_end(d) << "\n" << d.out;
      const std::string decoded = read_file(dir / "decoded.bin");
      const std::string expected = set.char_bits == 8 ? data : reduced_to(data, set.char_bits);
      // Sizes must match first, because std::mismatch with three iterators reads as many octets
      // from expected as decoded holds.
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
