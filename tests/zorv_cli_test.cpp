// zorv's command line as a user meets it: names, outputs, refusals, pipes,
// terminals, threads and signals, with the folder checked after each run
// (nothing partial left, no input lost).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/checksum.h"
#include "cli/container.h"
#include "cli/container_coding.h"
#include "cli/io.h"
#include "support/generators.h"
#include "support/process.h"
#include "support/zorv_cli.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorv_test::child_process;
using zorv_test::list_dir;
using zorv_test::pipe_pair;
using zorv_test::process_result;
using zorv_test::read_file;
using zorv_test::run_zorv;
using zorv_test::temp_dir;
using zorv_test::write_file;

// Seeded stretches of text, runs and random octets.
std::string sample(size_t size, uint32_t seed) { return zorv_test::as_string(zorv_test::mixture(size, seed)); }

// The content of a.txt in every case: three frames of the default size and a bit.
const std::string& content() {
  // Built on the first call and then shared, so the cases compare against the same octets and seed
  // 11 makes them repeatable. Cut at the default frame size it gives four frames, the last of 1000
  // octets; the damaged containers and the end record case count on a second and a fourth frame.
  static const std::string c = sample(3 * zorv_cli::DEFAULT_FRAME_SIZE + 1000, 11);
  return c;
}

// The header zorv writes for a file of this content: frames of the default
// size for a file of its size.
zorv_cli::container_header file_header() {
  // The other fields keep their defaults, so this matches a run without parameter options. Use it
  // for a named input file; data read from standard input is framed at the default size and is
  // compared with a default header instead.
  zorv_cli::container_header h;
  h.frame_size = zorv_cli::default_frame_size(content().size());
  return h;
}

// Encodes in memory through the same container code the tests include, giving the octets that the
// program's output is compared with. The header decides the framing, so it must agree with the
// options and the kind of input of the run under comparison.
std::string compress_in_process(const std::string& data, const zorv_cli::container_header& h = {}) {
  zorv_cli::memory_source in(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  zorv_cli::memory_sink out;
  zorv_cli::compress_container(in, out, h, 0, nullptr);
  return std::string(out.data.begin(), out.data.end());
}

// Offset of the stream of frame n (1-based) in a container.
size_t stream_of_frame(const std::string& c, int n) {
  // Frames have no index, so the way to frame n is to hop over the ones before it. There is no
  // check against the end of the container: n must be from 1 to the number of frames it holds.
  size_t at = zorv_cli::HEADER_SIZE;
  for (int i = 1;; ++i) {
    // Past the frame header, so an offset added to the result lands in the compressed stream and
    // leaves the length fields alone.
    if (i == n) return at + zorv_cli::FRAME_HEADER_SIZE;
    uint32_t compressed = 0;
    // The compressed length is four octets, lowest first, at offset 4 of the frame header. Going
    // from k = 3 down to 0, octets 10 02 00 00 (hex) build 0, 0, 2 and then 0x210, which is 528.
    // The cast keeps an octet of 0x80 or more from being sign-extended into the upper bits.
    for (int k = 3; k >= 0; --k) compressed = compressed << 8 | static_cast<uint8_t>(c[at + 4 + static_cast<size_t>(k)]);
    at += zorv_cli::FRAME_HEADER_SIZE + compressed;
  }
}

// The files a case may start with, by name.
void make_file(const temp_dir& dir, const std::string& name) {
  // Framed at the default size, not at the smaller one a named file gets, so the fixtures below
  // have the four frames that the expected messages speak of.
  const std::string good = compress_in_process(content());
  if (name == "a.txt") {
    write_file(dir / name, content());
  } else if (name == "a.txt.zrv") {
    write_file(dir / name, good);
  } else if (name == "stale.zrv" || name == "plain.zrv") {
    write_file(dir / name, "some text, not a container\n");
  } else if (name == "cut.zrv") {
    // Keeps frame 1 whole, and of frame 2 its header and the first 100 octets of its stream, so
    // the decoder has written good output by the time it meets the cut.
    write_file(dir / name, good.substr(0, stream_of_frame(good, 2) + 100));
  } else if (name == "flip.zrv") {
    std::string c = good;
    // One bit changes, 1000 octets into the stream of frame 2. The frame lengths stay intact, so
    // the container can still be walked and the damage has to be found in the decoded frame.
    c[stream_of_frame(good, 2) + 1000] ^= 0x04;
    write_file(dir / name, c);
  } else if (name == "new.zrv") {
    std::string c = good;
    // Octet 4 is the format version; 2 is one above the version this program reads.
    c[4] = 2;
    write_file(dir / name, c);
  } else if (name == "end.zrv") {
    std::string c = good;
    // Claims three frames where there are four, but gives the true content size, so the frame
    // count is what disagrees. The record replaces the last octets of the container and leaves its
    // length as it was.
    const auto end = zorv_cli::encode_end_record({3, content().size(), 0});
    c.replace(c.size() - end.size(), end.size(), reinterpret_cast<const char*>(end.data()), end.size());
    write_file(dir / name, c);
  } else if (name == "bad.cmp") {
    // The explicit length is needed because the text holds a zero octet, at which a plain literal
    // would be cut to "A". The final 5 is the codeword that the error message must name.
    write_file(dir / name, std::string("A\0\5", 3));  // 'A', the escape, an unknown command
  } else if (name == "sub") {
    fs::create_directory(dir / name);
  } else if (name == "alias") {
    // The link's target is relative and so resolves inside the case's own folder, wherever that
    // is.
    fs::create_symlink("a.txt", dir / name);
  } else {
    // FAIL() returns from this function only: the case is marked as failed, but its remaining
    // steps still run.
    FAIL() << "no such fixture " << name;
  }
}

// One run of the program and what must be true after it. The names in `after` are compared with
// the whole folder listing, order included, so a forgotten temporary file fails the case as surely
// as a missing output.
struct cli_case {
  const char* name;                  // the behaviour
  std::vector<std::string> setup;    // files made first
  std::vector<std::string> args;
  int status;
  const char* err;                   // part of standard error; "" means none at all
  std::vector<std::string> after;    // the folder's names afterwards
  std::vector<std::string> changed;  // setup files that may change
};

// Rows are independent, since each starts in a new folder. The range rows use values just outside
// a limit, such as 511 and 65537 for the dictionary size, and 1000 for a frame size whose least
// value is 1K, or 1024. An option error must also leave the input alone and create no output.
const cli_case CASES[] = {
    {"compressing a file writes FILE.zrv and keeps the input", {"a.txt"}, {"a.txt"}, 0, "", {"a.txt", "a.txt.zrv"}, {}},
    {"an existing output is refused and named", {"a.txt", "stale.zrv"}, {"-o", "stale.zrv", "a.txt"}, 1,
     "a.txt: stale.zrv already exists; use -f to overwrite it", {"a.txt", "stale.zrv"}, {}},
    {"-f overwrites an existing output", {"a.txt", "stale.zrv"}, {"-f", "-o", "stale.zrv", "a.txt"}, 0, "",
     {"a.txt", "stale.zrv"}, {"stale.zrv"}},
    {"--rm removes the input after success", {"a.txt"}, {"--rm", "a.txt"}, 0, "", {"a.txt.zrv"}, {}},
    {"-k keeps it", {"a.txt"}, {"-k", "a.txt"}, 0, "", {"a.txt", "a.txt.zrv"}, {}},
    {"-d turns NAME.zrv back into NAME", {"a.txt.zrv"}, {"-d", "a.txt.zrv"}, 0, "", {"a.txt", "a.txt.zrv"}, {}},
    {"-d --rm removes the container after a checked decode", {"a.txt.zrv"}, {"-d", "--rm", "a.txt.zrv"}, 0, "",
     {"a.txt"}, {}},
    {"-d refuses to overwrite the decoded name", {"a.txt", "a.txt.zrv"}, {"-d", "a.txt.zrv"}, 1,
     "a.txt.zrv: a.txt already exists", {"a.txt", "a.txt.zrv"}, {}},
    {"-d of a name without .zrv is refused, naming it", {"a.txt"}, {"-d", "a.txt"}, 1,
     "a.txt: does not end in .zrv", {"a.txt"}, {}},
    {"-o names the output", {"a.txt"}, {"-o", "packed", "a.txt"}, 0, "", {"a.txt", "packed"}, {}},
    {"a missing input is named", {}, {"missing.txt"}, 1, "missing.txt: No such file or directory", {}, {}},
    {"one failing file does not stop the next, and the status is 1", {"a.txt"}, {"missing.txt", "a.txt"}, 1,
     "missing.txt: No such file or directory", {"a.txt", "a.txt.zrv"}, {}},
    {"a directory is refused", {"sub"}, {"sub"}, 1, "sub: is a directory", {"sub"}, {}},
    {"an output that is the input is refused even with -f", {"a.txt"}, {"-f", "-o", "a.txt", "a.txt"}, 1,
     "a.txt is the input file", {"a.txt"}, {}},
    {"an output that is the input through a symbolic link", {"a.txt", "alias"}, {"-f", "-o", "alias", "a.txt"}, 1,
     "alias is the input file", {"a.txt", "alias"}, {}},
    // Root reads any file, so the unreadable input is one whose reads fail.
    {"an input that cannot be read", {}, {"-o", "out.zrv", "/proc/self/mem"}, 1,
     "/proc/self/mem: read error: Input/output error", {}, {}},
    {"a full disk fails with the reason", {"a.txt"}, {"-o", "/dev/full", "a.txt"}, 1,
     "a.txt: write error: No space left on device", {"a.txt"}, {}},
    {"a file that is not a container", {"plain.zrv"}, {"-d", "plain.zrv"}, 1, "plain.zrv: not a zorv file",
     {"plain.zrv"}, {}},
    {"a truncated container leaves no partial output", {"cut.zrv"}, {"-d", "cut.zrv"}, 1,
     "cut.zrv: truncated after frame 1", {"cut.zrv"}, {}},
    {"a flipped bit is found in its frame", {"flip.zrv"}, {"-d", "flip.zrv"}, 1, "in frame 2", {"flip.zrv"}, {}},
    {"a container of a newer format version", {"new.zrv"}, {"-d", "new.zrv"}, 1,
     "new.zrv: format version 2 is newer than this program reads (1)", {"new.zrv"}, {}},
    {"an end record that disagrees with the frames", {"end.zrv"}, {"-d", "end.zrv"}, 1,
     "end.zrv: end record disagrees with the frames: it counts 3 frames, the container holds 4", {"end.zrv"}, {}},
    {"-t checks a container and writes nothing", {"a.txt.zrv"}, {"-t", "a.txt.zrv"}, 0, "", {"a.txt.zrv"}, {}},
    {"-t reports a damaged one", {"flip.zrv"}, {"-t", "flip.zrv"}, 1, "flip.zrv: ", {"flip.zrv"}, {}},
    {"--raw writes FILE.cmp", {"a.txt"}, {"--raw", "a.txt"}, 0, "", {"a.txt", "a.txt.cmp"}, {}},
    {"--raw -d of a malformed stream gives the codeword and leaves nothing", {"bad.cmp"}, {"--raw", "-d", "bad.cmp"},
     1, "bad.cmp: Invalid codeword 5 received", {"bad.cmp"}, {}},
    {"--dict-size below 512", {"a.txt"}, {"--dict-size", "511", "a.txt"}, 1, "--dict-size", {"a.txt"}, {}},
    {"--dict-size above 64K", {"a.txt"}, {"--dict-size", "65537", "a.txt"}, 1, "--dict-size", {"a.txt"}, {}},
    {"--max-string below 6", {"a.txt"}, {"--max-string", "5", "a.txt"}, 1, "--max-string", {"a.txt"}, {}},
    {"--max-string above 250", {"a.txt"}, {"--max-string", "251", "a.txt"}, 1, "--max-string", {"a.txt"}, {}},
    {"--char-bits 0", {"a.txt"}, {"--char-bits", "0", "a.txt"}, 1, "--char-bits", {"a.txt"}, {}},
    {"--char-bits 9", {"a.txt"}, {"--char-bits", "9", "a.txt"}, 1, "--char-bits", {"a.txt"}, {}},
    {"--frame-size below 1K", {"a.txt"}, {"--frame-size", "1000", "a.txt"}, 1, "--frame-size", {"a.txt"}, {}},
    {"a thread count that is no number", {"a.txt"}, {"-T", "many", "a.txt"}, 1, "--threads", {"a.txt"}, {}},
    {"--live without --raw", {"a.txt"}, {"--live", "a.txt"}, 1, "--live needs --raw", {"a.txt"}, {}},
    {"-o with two inputs", {"a.txt"}, {"-o", "x", "a.txt", "a.txt"}, 1, "-o takes one input file", {"a.txt"}, {}},
    {"-d with -l", {"a.txt.zrv"}, {"-d", "-l", "a.txt.zrv"}, 1, "excludes", {"a.txt.zrv"}, {}},
    {"-k with --rm", {"a.txt"}, {"-k", "--rm", "a.txt"}, 1, "excludes", {"a.txt"}, {}},
    {"an unknown option", {"a.txt"}, {"--bogus", "a.txt"}, 1, "--bogus", {"a.txt"}, {}},
    {"-h is help, status 0", {}, {"-h"}, 0, "", {}, {}},
    {"-V is the version, status 0", {}, {"-V"}, 0, "", {}, {}},
};

TEST(ZorvCli, CommandLineTable) {
  for (const cli_case& c : CASES) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so that no row sees files left by the one before.
    temp_dir dir;
    for (const std::string& f : c.setup) make_file(dir, f);
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& f : c.setup) {
      // The directory fixture has no content to record. The test follows symbolic links, so
      // `alias` is recorded with the content of a.txt, and damage done through the link would
      // show.
      if (fs::is_regular_file(dir / f)) before.emplace_back(f, read_file(dir / f));
    }
    const process_result r = run_zorv(c.args, dir.path);
    EXPECT_TRUE(r.exited) << describe_end(r);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty expectation needs its own branch, because searching for an empty text succeeds in
    // any output.
    if (*c.err == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      // Searching backwards from position 0 can match only at the very start, so this requires the
      // message to begin with the program's name.
      EXPECT_EQ(r.err.rfind("zorv: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(list_dir(dir.path), c.after);
    for (const auto& [name, data] : before) {
      const bool may_change = std::find(c.changed.begin(), c.changed.end(), name) != c.changed.end();
      // A file that is gone is passed over here, as --rm takes its input away; the folder listing
      // above has already judged whether it should be gone.
      if (fs::exists(dir / name) && !may_change) {
        EXPECT_EQ(read_file(dir / name), data) << name << " changed";
      }
    }
    // Whatever decoded output a case leaves is the whole content.
    if (fs::exists(dir / "a.txt")) {
      // In the -d rows that start without a.txt, this is the check that the decoded data is right;
      // the comparison above covers only files that existed before the run.
      EXPECT_TRUE(read_file(dir / "a.txt") == content());
    }
  }
}

TEST(ZorvCli, HelpAndVersionGoToStandardOutput) {
  temp_dir dir;
  const process_result help = run_zorv({"--help"}, dir.path);
  EXPECT_NE(help.out.find("--decompress"), std::string::npos);
  EXPECT_NE(help.out.find("--threads"), std::string::npos);
  const process_result version = run_zorv({"--version"}, dir.path);
  // The version macro is joined to its neighbours as a string literal at compile time. The whole
  // output is compared, so an extra line would fail too.
  EXPECT_EQ(version.out, std::string("zorv " ZORV_PROJECT_VERSION " (container format 1)\n"));
}

TEST(ZorvCli, StandardInputToStandardOutputBothWays) {
  temp_dir dir;
  // No file argument at all and a lone "-" must both mean standard input.
  for (const std::vector<std::string>& how : {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
    const process_result packed = run_zorv(how, dir.path, content());
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Compared with the default header, because a stream's size is not known when its frames are
    // cut.
    EXPECT_EQ(packed.out, compress_in_process(content()));
    std::vector<std::string> back = how;
    // Put in front, so the second round runs "-d -" and the first just "-d".
    back.insert(back.begin(), "-d");
    const process_result unpacked = run_zorv(back, dir.path, packed.out);
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_TRUE(unpacked.out == content());
  }
  EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST(ZorvCli, StdoutOfTwoFilesDecodesToBoth) {
  temp_dir dir;
  write_file(dir / "one", "first file\n");
  write_file(dir / "two", content());
  const process_result packed = run_zorv({"-c", "one", "two"}, dir.path);
  ASSERT_EQ(packed.status, 0) << packed.err;
  // Both results arrive as one stream, and a single decoding run has to give back the inputs in
  // argument order with nothing between them.
  const process_result unpacked = run_zorv({"-d"}, dir.path, packed.out);
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_TRUE(unpacked.out == "first file\n" + content());
}

TEST(ZorvCli, OutputIsTheSameWhateverTheThreadCount) {
  temp_dir dir;
  write_file(dir / "in", content());
  std::string reference;
  for (const char* threads : {"1", "2", "3", "7", "0"}) {
    SCOPED_TRACE(std::string("-T") + threads);
    const process_result r = run_zorv({"-c", "--frame-size=64K", std::string("-T") + threads, "in"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The one-thread run supplies the reference, and the runs after it must match it octet for
    // octet. Each thread count then decodes that same reference, so both directions are covered.
    if (reference.empty()) reference = r.out;
    EXPECT_TRUE(r.out == reference);
    const process_result back = run_zorv({"-d", "-c", std::string("-T") + threads}, dir.path, reference);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == content());
  }
  zorv_cli::container_header h;
  // The same 64K as on the command line; the frame size is part of what is written, so another
  // value here would give a different container.
  h.frame_size = 64 * 1024;
  EXPECT_TRUE(reference == compress_in_process(content(), h));
}

TEST(ZorvCli, ListShowsParametersSizesFramesAndCheck) {
  temp_dir dir;
  write_file(dir / "in", content());
  // Dictionary size and string length differ from their defaults, so the listing has to take them
  // from the container; the character size stays at 8.
  ASSERT_EQ(run_zorv({"--dict-size", "4096", "--max-string", "64", "in"}, dir.path).status, 0);
  const process_result r = run_zorv({"-l", "in.zrv"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string packed = read_file(dir / "in.zrv");
  // The check covers the uncompressed content, not the container's octets.
  const uint64_t check = zorv_cli::checksum_of(std::span(reinterpret_cast<const uint8_t*>(content().data()), content().size()));
  // Sixteen hex digits, zero-padded, and the terminating zero.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(check));
  // Drops the heading line, so that a match can come only from what follows it.
  const std::string line = r.out.substr(r.out.find('\n') + 1);
  const uint32_t frame_size = file_header().frame_size;
  std::string frames(1, ' ');
  // Division rounded up, so a partly filled last frame counts: 2500 octets in frames of 1000 give
  // 3499 / 1000 = 3. The space on either side keeps a count of 4 from matching inside 14 or 40.
  frames += std::to_string((content().size() + frame_size - 1) / frame_size);
  frames += ' ';
  for (const std::string& part : {frames, std::to_string(packed.size()), std::to_string(content().size()),
                                  std::string(hex), std::string("P1=4096 P2=64 P3=8"), std::string("in.zrv")}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " not in " << line;
  }
}

// A file below 16 default frames gets smaller frames, so that it still
// spreads over the cores; standard input, whose size is unknown, gets the
// default; a frame size given wins. None of it depends on the threads.
TEST(ZorvCli, FrameSizeFollowsTheInputSizeUnlessGiven) {
  temp_dir dir;
  write_file(dir / "in", content());
  auto frames_of = [&](const std::string& name) {
    const process_result r = run_zorv({"-l", name}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("frames of ");
    // The searched text is 10 characters long, so the number starts at `at + 10` and runs to the
    // next space: for "frames of 65536 " that is 5 characters. Without a match the result is
    // empty, which fails the caller's comparison.
    return at == std::string::npos ? std::string() : r.out.substr(at + 10, r.out.find(' ', at + 10) - at - 10);
  };
  // A precondition of the test: content of SMALL_INPUT octets or more would no longer show the
  // smaller frames expected next.
  ASSERT_LT(content().size(), zorv_cli::SMALL_INPUT);
  ASSERT_EQ(run_zorv({"-T1", "in"}, dir.path).status, 0);
  EXPECT_EQ(frames_of("in.zrv"), std::to_string(zorv_cli::SMALL_FRAME_SIZE));
  const process_result piped = run_zorv({"-c"}, dir.path, content());
  ASSERT_EQ(piped.status, 0) << piped.err;
  write_file(dir / "piped.zrv", piped.out);
  EXPECT_EQ(frames_of("piped.zrv"), std::to_string(zorv_cli::DEFAULT_FRAME_SIZE));
  // Here -f is needed because in.zrv still exists from the first run and would otherwise be
  // refused.
  ASSERT_EQ(run_zorv({"-f", "--frame-size", "64K", "in"}, dir.path).status, 0);
  EXPECT_EQ(frames_of("in.zrv"), "65536");
  // Four threads against the one used above: the frame size comes from the file's size alone.
  // Writing to standard output leaves in.zrv out of it.
  ASSERT_EQ(run_zorv({"-T4", "-c", "in"}, dir.path).out, compress_in_process(content(), file_header()));
}

TEST(ZorvCli, KeepsPermissionsAndTimesOfTheInput) {
  temp_dir dir;
  write_file(dir / "in", content());
  fs::permissions(dir / "in", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Ten days back, so the time of a newly written output cannot equal it by accident.
  const auto when = fs::file_time_type::clock::now() - 240h;
  fs::last_write_time(dir / "in", when);
  ASSERT_EQ(run_zorv({"in"}, dir.path).status, 0);
  EXPECT_EQ(fs::status(dir / "in.zrv").permissions(), fs::status(dir / "in").permissions());
  EXPECT_EQ(fs::last_write_time(dir / "in.zrv"), when);
}

TEST(ZorvCli, ForcedOutputThroughASymbolicLinkReplacesTheFileItNames) {
  temp_dir dir;
  write_file(dir / "in", content());
  write_file(dir / "old.zrv", "stale");
  fs::create_symlink("old.zrv", dir / "link.zrv");
  const process_result r = run_zorv({"-f", "-o", "link.zrv", "in"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  // The link itself must survive: renaming a finished temporary file over the name given would
  // have turned the link into a plain file and left old.zrv stale.
  EXPECT_TRUE(fs::is_symlink(dir / "link.zrv"));
  EXPECT_TRUE(read_file(dir / "old.zrv") == compress_in_process(content(), file_header()));
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in", "link.zrv", "old.zrv"}));
}

TEST(ZorvCli, CompressedDataIsNotWrittenToATerminal) {
  temp_dir dir;
  write_file(dir / "in", "short\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "in"}, std::vector<std::string>{"--raw", "-c", "in"}}) {
    zorv_test::pseudo_terminal tty;
    pipe_pair err;
    child_process child(zorv_test::ZORV, args, dir.path, {-1, tty.terminal, err.write});
    // The test's own copy of the write end must go before the read below, which otherwise never
    // sees the end of the pipe, even after the child has exited.
    err.close_write();
    const std::string message = zorv_test::read_to_end(err.read);
    const int wstatus = child.wait();
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1);
    EXPECT_NE(message.find("not written to a terminal; use -f"), std::string::npos) << message;
  }
  // With -f it is written.
  zorv_test::pseudo_terminal tty;
  child_process child(zorv_test::ZORV, {"-f", "-c", "in"}, dir.path, {-1, tty.terminal, -1});
  std::string seen;
  // The first letters of a container, looked for on the master side, where what the program writes
  // to its terminal comes out.
  EXPECT_TRUE(zorv_test::read_until(tty.master, seen, "ZRV", 10s));
  const int wstatus = child.wait();
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

// Input that trickles in through a pipe, so that the run lasts long enough
// for the meter to draw.
std::string progress_seen(const std::vector<std::string>& args, bool stderr_is_terminal) {
  temp_dir dir;
  zorv_test::pseudo_terminal tty;
  pipe_pair in, err;
  // Standard output stays the test's own, so the arguments have to send the compressed data
  // elsewhere.
  child_process child(zorv_test::ZORV, args, dir.path,
                      {in.read, -1, stderr_is_terminal ? tty.terminal : err.write});
  in.close_read();
  err.close_write();
  const std::string piece = sample(64 * 1024, 3);
  // Eight pieces of 64K with 60 ms after each keep the run going for about half a second. Nothing
  // reads the terminal meanwhile, so what the meter draws has to fit in its buffer.
  for (int i = 0; i < 8; ++i) {
    zorv_test::write_all(in.write, piece);
    std::this_thread::sleep_for(60ms);
  }
  in.close_write();
  const int wstatus = child.wait();
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  // With the child gone this is the last open terminal side; once it is closed, reading the master
  // ends after the buffered text instead of waiting out the timeout. Setting -1 keeps the
  // destructor from closing the descriptor a second time.
  close(tty.terminal);
  tty.terminal = -1;
  std::string seen;
  // The text searched for is one the meter is not expected to print, so the call simply gathers
  // everything until the stream ends or a second passes. Its false result is the normal one.
  zorv_test::read_until(stderr_is_terminal ? tty.master : err.read, seen, "\n never", 1s);
  return seen;
}

TEST(ZorvCli, ProgressOnlyOnATerminalAndNotWithQuiet) {
  // The 512K fed in make 32 frames of 16K, so there is progress to report while the input is still
  // arriving.
  const std::vector<std::string> args = {"--frame-size=16K", "-T2", "-o", "/dev/null"};
  const std::string drawn = progress_seen(args, true);
  EXPECT_NE(drawn.find("MB/s"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("ratio "), std::string::npos) << drawn;
  std::vector<std::string> quiet = args;
  quiet.push_back("-q");
  // The two silent cases each change one thing from the drawn one: first -q on a terminal, then no
  // -q but a pipe.
  EXPECT_EQ(progress_seen(quiet, true), "");
  EXPECT_EQ(progress_seen(args, false), "");
}

// A run stopped by a signal leaves neither output nor temporary file, and
// its input as it was.
TEST(ZorvCli, SignalRemovesThePartialOutput) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    temp_dir dir;
    pipe_pair in;
    // With no input named, the program reads the pipe. Frames of 4K let the 64K sent give finished
    // output early, and since the write end stays open the run cannot end by itself before the
    // signal.
    child_process child(zorv_test::ZORV, {"-o", "out.zrv", "--frame-size=4K"}, dir.path, {in.read, -1, -1});
    in.close_read();
    zorv_test::write_all(in.write, sample(64 * 1024, 4));
    // Wait for the output, not yet named, to hold some frames.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      // The folder listing cannot tell when output has begun, as the file may have no name yet, so
      // the child's open descriptors are looked at instead.
      writing = zorv_test::writing_into(child.pid(), dir.path);
      std::this_thread::sleep_for(10ms);
    }
    // Without output under way the signal would prove nothing. Leaving here is fine for the child,
    // which its destructor kills and reaps.
    ASSERT_TRUE(writing);
    kill(child.pid(), sig);
    const int wstatus = child.wait();
    // The program has to die of the signal itself after cleaning up, so that its parent sees an
    // interrupted run; an ordinary exit with an error status does not pass.
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig);
    // The input came through a pipe and the folder began empty, so any name found here is
    // something the run left behind.
    EXPECT_TRUE(list_dir(dir.path).empty());
  }
}

}  // namespace
