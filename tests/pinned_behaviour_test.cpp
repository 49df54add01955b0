// Behaviour that is right today and that a one-line slip would change
// without any other test noticing: each test pins one such point with the
// exact octets or the exact end of a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bit_writer.h"
#include "support/checked_run.h"
#include "support/generators.h"
#include "support/hex.h"
#include "support/process.h"
#include "support/vector_table.h"

namespace {

using namespace zorv_test;
namespace fs = std::filesystem;

struct program_under_test {
  const char* name;
  std::string path;
};

const program_under_test ZORV4{"zorv4", ZORV4_BIN};
const program_under_test ZORV4P{"zorv4p", ZORV4P_BIN};

octets file_octets(const fs::path& p) {
  const std::string s = read_file(p);
  return octets(s.begin(), s.end());
}

// Below 8 bits the two programs advance the escape character by different
// rules, so the same input gives each its own stream: the stored ones.
TEST(Pinned, EachProgramWritesItsOwnSevenBitStream) {
  const std::string input = VECTOR_DIR + "inputs/nul-text.bin";
  const struct {
    const program_under_test& prog;
    const char* stream;
  } rows[] = {
      {ZORV4, "streams/nul-text.P1-2048.P2-32.P3-7.zorv4.cmp"},
      {ZORV4P, "streams/nul-text.P1-2048.P2-32.P3-7.zorv4p.cmp"},
  };
  octets reduced = file_octets(input);
  for (uint8_t& o : reduced) o &= 0x7F;
  std::vector<octets> written;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prog.name);
    temp_dir dir;
    const process_result r = run_process(row.prog.path, {"-P3=7", input, "out.cmp"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out;
    octets expected;
    ASSERT_TRUE(read_vector_file(row.stream, expected));
    const octets got = file_octets(dir / "out.cmp");
    EXPECT_EQ(hex(got), hex(expected));
    written.push_back(got);
    const process_result back = run_process(row.prog.path, {"-d", "-P3=7", "out.cmp", "back.bin"}, dir.path);
    ASSERT_EQ(back.status, 0) << back.out;
    EXPECT_TRUE(file_octets(dir / "back.bin") == reduced);
  }
  EXPECT_NE(written[0], written[1]) << "the two escape rules gave the same stream";
}

// A flush ends the chain of entries: the entry the encoder made last must
// not be extended by what follows. At this point keeping it gives other,
// still decodable, octets, so only the exact stream shows the difference.
TEST(Pinned, FlushInMidInputGivesTheStoredStream) {
  const octets in = repeat("abcabcabdabcab ", 60);
  const zorv::params p = make_params();
  const stream_run packed = encode_checked(p, in, {.flushes = {195}});
  const octets expected = file_octets(fs::path(ZORV_TEST_DIR) / "pinned/abc-x60.flush-at-195.cmp");
  EXPECT_EQ(hex(packed.out), hex(expected));
  const stream_run back = decode_checked(p, expected);
  EXPECT_EQ(back.state, zorv::status::finished);
  EXPECT_TRUE(back.out == in);
}

// The decoder's fast path must refuse every codeword above dict_size - 1,
// also with a dictionary size that is no power of two: at P1 = 513 codewords
// have 10 bits, so 513 to 1023 can be sent and none is an entry.
TEST(Pinned, CodewordsAboveTheDictionaryAreRefusedAtAnOddSize) {
  const zorv::params p = make_params(513);
  const octets distinct = distinct_pairs(255);  // entries 259 to 512 in transparent mode
  constexpr uint32_t chr7 = 3 + 0x07;
  for (const uint32_t bad : {513u, 514u, 515u, 1023u}) {
    for (const bool flush : {false, true}) {
      SCOPED_TRACE("codeword " + std::to_string(bad) + (flush ? " after a FLUSH" : ""));
      bit_writer w;
      w.octets(distinct).octets({0x00, 0x00}).code(chr7, 10);  // escape, ECM; a character in 10 bits
      if (flush) w.code(1, 10).fill().code(chr7, 10);          // FLUSH, the same character again
      w.code(bad, 10);                                         // fault: no such entry
      octets good = distinct;
      good.push_back(0x07);
      if (flush) good.push_back(0x07);
      for (const zorv::escape_rule rule : {zorv::escape_rule::mod_256, zorv::escape_rule::mod_alphabet}) {
        zorv::params q = p;
        q.escape = rule;
        const stream_run d = decode_checked(q, w.bytes());
        EXPECT_EQ(d.state, zorv::status::malformed);
        EXPECT_EQ(d.error_value, bad);
        EXPECT_EQ(hex(d.out), hex(good));
      }
    }
  }
}

// Only decoding falls back to temp.cmp for an input that cannot be opened;
// compressing a missing input is an error even when temp.cmp is there (the
// output, opened first, is left empty).
TEST(Pinned, CompressingAMissingInputDoesNotReadTempCmp) {
  const std::string temp_cmp = "plain text that must not be compressed\n";
  for (const program_under_test& prog : {ZORV4, ZORV4P}) {
    SCOPED_TRACE(prog.name);
    temp_dir dir;
    write_file(dir / "temp.cmp", temp_cmp);
    const process_result r = run_process(prog.path, {"missing.txt", "out.cmp"}, dir.path);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Error in opening file\n"), std::string::npos) << r.out;
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"out.cmp", "temp.cmp"}));
    EXPECT_EQ(read_file(dir / "out.cmp"), "");
    EXPECT_EQ(read_file(dir / "temp.cmp"), temp_cmp);
  }
}

// Runs a program with standard output and error drained, ended by SIGALRM
// if it is still running after `seconds`: a run that should stop by itself
// but does not fails instead of hanging.
process_result run_with_alarm(const std::string& program, const std::vector<std::string>& args,
                              const fs::path& cwd, unsigned seconds) {
  detail::argument_vector a(program, args);
  const std::string dir = cwd.string();
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    signal(SIGALRM, SIG_DFL);
    alarm(seconds);  // kept across exec
    execv(a.argv[0], a.argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  process_result r;
  detail::drain_pipes(out_pipe[0], err_pipe[0], r.out, r.err);
  detail::wait_for(pid, r);
  return r;
}

// The first failed write ends the run, however much input is left: with an
// endless input it is the only way the run ends.
TEST(Pinned, EndlessInputOnAFullDeviceStopsAtTheFirstFailedWrite) {
  for (const program_under_test& prog : {ZORV4, ZORV4P}) {
    SCOPED_TRACE(prog.name);
    temp_dir dir;
    const process_result r = run_with_alarm(prog.path, {"/dev/zero", "/dev/full"}, dir.path, 30);
    ASSERT_TRUE(r.exited) << describe_end(r);
    EXPECT_EQ(r.status, 255);
    const std::string write_error = "Error in writing output file\n";
    ASSERT_GE(r.out.size(), write_error.size());
    EXPECT_EQ(r.out.substr(r.out.size() - write_error.size()), write_error);
  }
}

}  // namespace
