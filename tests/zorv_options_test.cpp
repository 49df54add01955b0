// zorv's options as users of other compressors expect them: levels, sizes
// with suffixes, a help text that matches the manual page, a benchmark that
// stays bounded, listings that say what they checked, and the progress line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/container.h"
#include "cli/progress.h"
#include "support/generators.h"
#include "support/process.h"
#include "support/vector_table.h"
#include "support/zorv_cli.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv_test;

std::string sample(size_t size, uint32_t seed) { return as_string(mixture(size, seed)); }

// The options named in a text: `-x` and `--word`, without any `=VALUE`.
std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> found;
  for (size_t at = 0; (at = text.find('-', at)) != std::string::npos;) {
    const bool starts_word = at == 0 || std::string(" \t,[(").find(text[at - 1]) != std::string::npos;
    size_t end = at + (at + 1 < text.size() && text[at + 1] == '-' ? 2 : 1);
    const bool named = end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]));
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    if (starts_word && named) found.insert(text.substr(at, end - at));
    at = end;
  }
  return found;
}

// Every `from` in the text replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The option column of --help: on each option line, what comes before the
// description, and the "(also --name)" spellings.
std::set<std::string> options_of_help(const std::string& help) {
  std::set<std::string> found;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0 || line.find_first_not_of(' ') == std::string::npos ||
        line[line.find_first_not_of(' ')] != '-') {
      continue;
    }
    for (const std::string& o : options_in(line.substr(0, 25))) found.insert(o);
    const size_t also = line.find("(also ");
    if (also != std::string::npos) {
      for (const std::string& o : options_in(line.substr(also + 6))) found.insert(o);
    }
  }
  return found;
}

// The options the manual page describes: the tag line after each .TP, and
// the spellings it gives as "also".
std::set<std::string> options_of_manual(const std::string& page) {
  std::set<std::string> found;
  std::istringstream lines(page);
  bool tag = false;
  for (std::string line; std::getline(lines, line);) {
    std::string plain = replaced(line, "\\-", "-");
    for (const char* font : {"\\fR", "\\fP", "\\fB", "\\fI", "\""}) plain = replaced(plain, font, " ");
    if (tag && plain.rfind(".TP", 0) != 0) {
      for (const std::string& o : options_in(plain.substr(plain.find(' ') + 1))) found.insert(o);
    }
    if (plain.find("also ") != std::string::npos && plain.rfind("Also ", 0) != 0) {
      for (const std::string& o : options_in(plain.substr(plain.find("also ") + 5))) found.insert(o);
    }
    tag = plain.rfind(".TP", 0) == 0;
  }
  return found;
}

TEST(ZorvOptions, HelpAndManualPageNameTheSameOptions) {
  temp_dir dir;
  const process_result help = run_zorv({"--help"}, dir.path);
  ASSERT_EQ(help.status, 0);
  const std::set<std::string> in_help = options_of_help(help.out);
  const std::set<std::string> in_manual = options_of_manual(read_file(fs::path(ZORV_TEST_DIR) / "../man/zorv.1"));
  for (const char* o : {"-d", "--decompress", "--uncompress", "-l", "-1", "-9", "--fast", "--best",
                        "--dict-size", "--frame-size", "--live", "-T", "--threads", "-h", "-V"}) {
    EXPECT_TRUE(in_help.count(o)) << o << " not in --help";
  }
  for (const std::string& o : in_help) EXPECT_TRUE(in_manual.count(o)) << o << " is in --help, not in the manual page";
  for (const std::string& o : in_manual) EXPECT_TRUE(in_help.count(o)) << o << " is in the manual page, not in --help";
  // One clean line per option: none of the parser's own notation.
  for (const char* noise : {"Excludes", "UINT", "INT in", "{5}", "TEXT", "FLOAT"}) {
    EXPECT_EQ(help.out.find(noise), std::string::npos) << noise << " in\n" << help.out;
  }
}

// The parameters a container was written with, as -l shows them.
std::string listed_parameters(const temp_dir& dir, const std::string& container) {
  write_file(dir / "x.zrv", container);
  const process_result r = run_zorv({"-l", "x.zrv"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("P1=");
  return at == std::string::npos ? r.out : r.out.substr(at, r.out.find(", frames of") - at);
}

TEST(ZorvOptions, LevelsArePresetsThatExplicitParametersOverride) {
  const struct {
    std::vector<std::string> args;
    const char* listed;
  } rows[] = {
      {{}, "P1=2048 P2=32 P3=8 escape mod alphabet, level 5"},
      {{"-1"}, "P1=512 P2=16 P3=8 escape mod alphabet, level 1"},
      {{"-2"}, "P1=1024 P2=16 P3=8 escape mod alphabet, level 2"},
      {{"-3"}, "P1=1024 P2=32 P3=8 escape mod alphabet, level 3"},
      {{"-4"}, "P1=2048 P2=16 P3=8 escape mod alphabet, level 4"},
      {{"-5"}, "P1=2048 P2=32 P3=8 escape mod alphabet, level 5"},
      {{"-6"}, "P1=4096 P2=32 P3=8 escape mod alphabet, level 6"},
      {{"-7"}, "P1=8192 P2=32 P3=8 escape mod alphabet, level 7"},
      {{"-8"}, "P1=16384 P2=32 P3=8 escape mod alphabet, level 8"},
      {{"-9"}, "P1=16384 P2=128 P3=8 escape mod alphabet, level 9"},
      {{"--fast"}, "P1=512 P2=16 P3=8 escape mod alphabet, level 1"},
      {{"--best"}, "P1=16384 P2=128 P3=8 escape mod alphabet, level 9"},
      {{"-9", "-2"}, "P1=1024 P2=16 P3=8 escape mod alphabet, level 2"},
      {{"-cq7"}, "P1=8192 P2=32 P3=8 escape mod alphabet, level 7"},
      {{"-7", "--dict-size", "2048"}, "P1=2048 P2=32 P3=8 escape mod alphabet, level 5"},
      {{"--max-string", "64", "-1"}, "P1=512 P2=64 P3=8 escape mod alphabet"},
      {{"--dict-size", "1536"}, "P1=1536 P2=32 P3=8 escape mod alphabet"},
      {{"-1", "--char-bits", "7", "--zorv4"}, "P1=512 P2=16 P3=7 escape mod 256, level 1"},
  };
  temp_dir dir;
  const std::string data = sample(20000, 3);
  for (const auto& row : rows) {
    std::vector<std::string> args = row.args;
    args.push_back("-c");
    std::string trace;
    for (const std::string& a : args) trace += a + " ";
    SCOPED_TRACE(trace);
    // Octets of 7 bits for the 7-bit row, which would otherwise end with the
    // warning of a lossy reduction.
    std::string input = data;
    if (std::find(args.begin(), args.end(), "--char-bits") != args.end()) {
      for (char& c : input) c = static_cast<char>(c & 0x7F);
    }
    const process_result r = run_zorv(args, dir.path, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed_parameters(dir, r.out), row.listed);
  }
}

// The default level is the link's own parameters: the bare stream of a run
// without options is the stored stream of the programs' defaults.
TEST(ZorvOptions, DefaultLevelWritesTheLinkDefaultStream) {
  temp_dir dir;
  const std::string input = read_file(VECTOR_DIR + "inputs/nul-text.bin");
  const std::string expected = read_file(VECTOR_DIR + "streams/nul-text.P1-2048.P2-32.P3-8.cmp");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--raw", "-c"},
                                               std::vector<std::string>{"--raw", "-c", "-5"}}) {
    const process_result r = run_zorv(args, dir.path, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected);
  }
}

TEST(ZorvOptions, SizesTakeSuffixesAndFractions) {
  const struct {
    std::vector<std::string> args;
    const char* listed;  // part of the -l line; null when the run must fail
    const char* err;     // part of the message when it fails
  } rows[] = {
      {{"--dict-size", "4k"}, "P1=4096 ", ""},
      {{"--dict-size", "4K"}, "P1=4096 ", ""},
      {{"--dict-size", "4KiB"}, "P1=4096 ", ""},
      {{"--dict-size=4kb"}, "P1=4096 ", ""},
      {{"--dict-size", "1.5k"}, "P1=1536 ", ""},
      {{"--dict-size", "512"}, "P1=512 ", ""},
      {{"--dict-size", "65535"}, "P1=65535 ", ""},
      {{"--dict-size", "64K"}, "P1=65535 ", ""},
      {{"--dict-size", "65536"}, "P1=65535 ", ""},
      {{"--frame-size", "1.5M"}, "frames of 1572864 ", ""},
      {{"--frame-size", "64K"}, "frames of 65536 ", ""},
      {{"--frame-size", "1024"}, "frames of 1024 ", ""},
      {{"--frame-size", "64M"}, "frames of 67108864 ", ""},
      {{"--max-string", "250"}, "P2=250 ", ""},
      {{"--dict-size", "65537"}, nullptr, "--dict-size 65537: 65537 entries is outside 512 to 65535"},
      {{"--dict-size", "511"}, nullptr, "--dict-size 511: 511 entries is outside 512 to 65535"},
      {{"--dict-size", "1M"}, nullptr, "--dict-size 1M: 1048576 entries is outside 512 to 65535"},
      {{"--dict-size", "4x"}, nullptr, "--dict-size 4x: not a whole number of entries"},
      {{"--dict-size", "0.3k"}, nullptr, "--dict-size 0.3k: not a whole number of entries"},
      {{"--dict-size", ""}, nullptr, "--dict-size : not a whole number"},
      {{"--dict-size", "k"}, nullptr, "--dict-size k: not a whole number"},
      {{"--dict-size", "1..5k"}, nullptr, "--dict-size 1..5k: not a whole number"},
      {{"--dict-size", "4kk"}, nullptr, "--dict-size 4kk: not a whole number"},
      {{"--dict-size", "99999999999999999999"}, nullptr, "--dict-size 99999999999999999999: not a whole number"},
      {{"--frame-size", "1.3K"}, nullptr, "--frame-size 1.3K: not a whole number of octets"},
      {{"--frame-size", "65M"}, nullptr, "--frame-size 65M: 68157440 octets is outside 1024 to 67108864"},
      {{"--frame-size", "1000"}, nullptr, "--frame-size 1000: 1000 octets is outside"},
      {{"--frame-size", "1T"}, nullptr, "--frame-size 1T: not a whole number"},
      {{"--max-string", "251"}, nullptr, "--max-string 251: 251 characters is outside 6 to 250"},
  };
  temp_dir dir;
  const std::string data = sample(5000, 4);
  for (const auto& row : rows) {
    std::vector<std::string> args = row.args;
    args.push_back("-c");
    SCOPED_TRACE(args[0] + " " + (args.size() > 2 ? args[1] : ""));
    const process_result r = run_zorv(args, dir.path, data);
    if (row.listed) {
      ASSERT_EQ(r.status, 0) << r.err;
      write_file(dir / "x.zrv", r.out);
      const std::string full = run_zorv({"-l", "x.zrv"}, dir.path).out;
      EXPECT_NE(full.find(row.listed), std::string::npos) << full;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(std::string("zorv: ") + row.err, 0), 0u) << r.err;
    }
  }
}

TEST(ZorvOptions, BenchRefusesInputsThatMayNeverEnd) {
  temp_dir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    const char* err;
  } rows[] = {
      {{"-b", "/dev/zero"}, "zorv: /dev/zero: -b takes regular files only"},
      {{"-b", "fifo"}, "zorv: fifo: -b takes regular files only"},
      {{"-b"}, "zorv: (stdin): -b takes regular files only"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    const process_result r = run_zorv(row.args, dir.path, "standard input that -b must not read\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << r.err;
  }
}

// A file of one frame is coded on the calling thread whatever -T says, so
// that the speed reported is the coding's, not that of starting workers.
TEST(ZorvOptions, BenchCodesASmallFileWithoutWorkers) {
  temp_dir dir;
  write_file(dir / "small.txt", sample(35000, 5));
  for (const char* threads : {"-T0", "-T4", "-T1"}) {
    SCOPED_TRACE(threads);
    const process_result r = run_zorv({"-b", threads, "--bench-time", "0", "small.txt"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("small.txt: 35000 -> "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 1 thread(s)"), std::string::npos) << r.out;
  }
}

// -d on a name without .zrv: a file that is no container gets a hint of
// --raw; one that is a container is decoded when the output is named.
TEST(ZorvOptions, DecodingANameWithoutZrvHintsAtRawForABareStream) {
  temp_dir dir;
  const std::string data = sample(30000, 6);
  write_file(dir / "m3.bin", data);
  ASSERT_EQ(run_zorv({"--raw", "m3.bin"}, dir.path).status, 0);
  ASSERT_EQ(run_zorv({"m3.bin"}, dir.path).status, 0);
  fs::rename(dir / "m3.bin.zrv", dir / "packed");
  fs::remove(dir / "m3.bin");

  process_result r = run_zorv({"-d", "m3.bin.cmp"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zorv: m3.bin.cmp: does not end in .zrv and is not a container; for a bare link stream use --raw\n");
  r = run_zorv({"-d", "packed"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zorv: packed: does not end in .zrv; name the output with -o, or use -c\n");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"m3.bin.cmp", "packed"}));

  r = run_zorv({"-dc", "packed"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == data);
  ASSERT_EQ(run_zorv({"-d", "--raw", "m3.bin.cmp"}, dir.path).status, 0);
  EXPECT_TRUE(read_file(dir / "m3.bin") == data);
}

// -l reads the records and their own checks but decodes nothing, and says
// so; -lv decodes and verifies the checksums.
TEST(ZorvOptions, ListSaysWhetherItVerifiedTheChecksums) {
  temp_dir dir;
  write_file(dir / "in", sample(100000, 7));
  ASSERT_EQ(run_zorv({"in"}, dir.path).status, 0);
  std::string damaged = read_file(dir / "in.zrv");
  damaged[damaged.size() / 2] ^= 0x10;  // inside the frame's stream, which no record check covers
  write_file(dir / "bad.zrv", damaged);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* verified;  // the column's word; null when no row is printed
  } rows[] = {
      {{"-l", "in.zrv"}, 0, "no"},
      {{"-l", "bad.zrv"}, 0, "no"},
      {{"-lv", "in.zrv"}, 0, "yes"},
      {{"-l", "-v", "bad.zrv"}, 1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args.back());
    const process_result r = run_zorv(row.args, dir.path);
    EXPECT_EQ(r.status, row.status) << r.err;
    const size_t heading_end = r.out.find('\n');
    ASSERT_NE(heading_end, std::string::npos);
    EXPECT_NE(r.out.substr(0, heading_end).find(" verified "), std::string::npos) << r.out;
    const std::string row_text = r.out.substr(heading_end + 1);
    if (row.verified) {
      EXPECT_NE(row_text.find(std::string(" ") + row.verified + " "), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(row_text, "");
      EXPECT_EQ(r.err.rfind("zorv: bad.zrv: ", 0), 0u) << r.err;
    }
  }
}

// Standard error is sent to a file while the body runs; its text after.
template <typename Body>
std::string captured_stderr(Body body) {
  temp_dir dir;
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE* f = std::fopen((dir / "err").c_str(), "w");
  dup2(fileno(f), STDERR_FILENO);
  body();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(f);
  return read_file(dir / "err");
}

// However often the run reports progress, the line is redrawn at most ten
// times a second.
TEST(ZorvOptions, ProgressLineIsRedrawnAtMostTenTimesASecond) {
  using clock = std::chrono::steady_clock;
  double seconds = 0;
  const std::string drawn = captured_stderr([&] {
    zorv_cli::progress_meter meter(true, 1000000);
    const auto start = clock::now();
    uint64_t in = 0;
    while (clock::now() - start < std::chrono::milliseconds(350)) {
      ++in;
      meter.update(in % 1000000, in / 3 % 1000000, true);
      if (in % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    seconds = std::chrono::duration<double>(clock::now() - start).count();
  });
  const size_t redraws = static_cast<size_t>(std::count(drawn.begin(), drawn.end(), '\r'));
  EXPECT_GE(redraws, 2u) << drawn;  // the line was drawn, then cleared
  EXPECT_LE(redraws, static_cast<size_t>(seconds * 10) + 2) << "over " << seconds << " s";
}

}  // namespace
