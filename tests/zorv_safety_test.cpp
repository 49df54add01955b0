// zorv's file handling where data could be lost or a run could go wrong
// without a word: what it writes through, what it removes and when, what it
// warns about, what memory a container may make it take, and how it ends on
// signals, size limits, full devices and closed pipes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/checksum.h"
#include "cli/container.h"
#include "cli/container_coding.h"
#include "cli/frame_coding.h"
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
using zorv_test::run_process;
using zorv_test::run_zorv;
using zorv_test::temp_dir;
using zorv_test::write_file;
using names = std::vector<std::string>;

// A program that stops reading is no reason for the test to die: its
// writes to the program's pipes fail instead.
[[maybe_unused]] const bool sigpipe_ignored = (signal(SIGPIPE, SIG_IGN), true);

std::string sample(size_t size, uint32_t seed) { return zorv_test::as_string(zorv_test::mixture(size, seed)); }

std::span<const uint8_t> octets_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string compress_in_process(const std::string& data, const zorv_cli::container_header& h = {}) {
  zorv_cli::memory_source in(octets_of(data));
  zorv_cli::memory_sink out;
  zorv_cli::compress_container(in, out, h, 0, nullptr);
  return std::string(out.data.begin(), out.data.end());
}

// What every case starts from: small enough that a container of it fits in
// a pipe's buffer.
const std::string& content() {
  static const std::string c = sample(20000, 7);
  return c;
}

// Text as a UTF-8 editor writes it: ASCII with a few two-octet letters.
const std::string UTF8_TEXT = [] {
  std::string t;
  for (int i = 0; i < 50; ++i) t += "caf\xc3\xa9 na\xc3\xafve line " + std::to_string(i) + "\n";
  return t;
}();
constexpr int UTF8_HIGH_OCTETS = 50 * 4;

int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

// How a child ended, read within a time bound: its standard error to the
// end (it ends when the child does), then its wait status.
struct bounded_end {
  bool in_time = false;
  std::string err;
  int wstatus = 0;
};

bounded_end wait_bounded(child_process& child, int err_fd, std::chrono::seconds timeout = 30s) {
  bounded_end e;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return e;
    pollfd p{err_fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return e;
    const ssize_t n = ::read(err_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    e.err.append(buf, static_cast<size_t>(n));
  }
  e.in_time = true;
  e.wstatus = child.wait();
  return e;
}

// Waits, within a bound, until the child writes its output into dir.
bool wait_until_writing(const child_process& child, const temp_dir& dir) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (zorv_test::writing_into(child.pid(), dir.path)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// ---------------------------------------------------------------------------
// What is written through, what is removed: each case with the folder's
// names afterwards and every file that must keep its content.

struct prepared {
  bool possible = true;        // false: this machine cannot make the fixture (not root)
  std::vector<int> held;       // descriptors held open during the run
};

struct safety_case {
  const char* name;
  std::function<prepared(const temp_dir&)> setup;
  std::vector<std::string> args;
  int status;
  const char* err;          // part of standard error; "" means none at all
  names after;              // the folder's names afterwards
  names kept;               // files that must hold what they held before
  const char* decoded = ""; // a file that must hold content() afterwards
};

prepared plain(const temp_dir& d) {
  write_file(d / "f", content());
  return {};
}

prepared linked_to_null(const temp_dir& d, const std::string& input, const std::string& link) {
  write_file(d / input, input == "f" ? content() : compress_in_process(content()));
  fs::create_symlink("/dev/null", d / link);
  return {};
}

prepared fifo_at_derived_name(const temp_dir& d) {
  plain(d);
  if (mkfifo((d / "f.zrv").c_str(), 0600) != 0) return {false, {}};
  // A reader, so that a run that wrongly writes into it is not stuck.
  return {true, {open((d / "f.zrv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)}};
}

prepared null_device(const temp_dir& d) {
  return {mknod((d / "nul").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0, {}};
}

prepared hard_linked(const temp_dir& d) {
  plain(d);
  fs::create_hard_link(d / "f", d / "h");
  return {};
}

prepared utf8_text(const temp_dir& d) {
  write_file(d / "v.txt", UTF8_TEXT);
  return {};
}

prepared ascii_text(const temp_dir& d) {
  write_file(d / "a.txt", "plain seven-bit text\n");
  return {};
}

prepared dash_container(const temp_dir& d) {
  write_file(d / "-.zrv", compress_in_process(content()));
  return {};
}

const std::string LOSSY = "--char-bits 7 changed " + std::to_string(UTF8_HIGH_OCTETS) + " octets";

const safety_case SAFETY_CASES[] = {
    {"a symbolic link at the derived name is not written through, and the input stays",
     [](const temp_dir& d) { return linked_to_null(d, "f", "f.zrv"); }, {"--rm", "f"}, 1,
     "zorv: f: f.zrv is a symbolic link; use -f", {"f", "f.zrv"}, {"f"}},
    {"decoding: a symbolic link at the derived name is not written through",
     [](const temp_dir& d) { return linked_to_null(d, "g.zrv", "g"); }, {"-d", "--rm", "g.zrv"}, 1,
     "zorv: g.zrv: g is a symbolic link; use -f", {"g", "g.zrv"}, {"g.zrv"}},
    {"a FIFO at the derived name is not written into", fifo_at_derived_name, {"--rm", "f"}, 1,
     "zorv: f: f.zrv is not a regular file", {"f", "f.zrv"}, {"f"}},
    {"with -f through a link into a device, the input is never removed",
     [](const temp_dir& d) { return linked_to_null(d, "f", "f.zrv"); }, {"-f", "--rm", "f"}, 2,
     "zorv: f: f.zrv is not a regular file, so the input is kept", {"f", "f.zrv"}, {"f"}},
    {"a device named with -o is written, and the input is never removed", plain,
     {"--rm", "-o", "/dev/null", "f"}, 2, "zorv: f: /dev/null is not a regular file, so the input is kept", {"f"},
     {"f"}},
    {"a device as input is refused", null_device, {"--rm", "nul"}, 1, "zorv: nul: is not a regular file",
     {"nul"}, {}},
    {"a device as input with -f is read but never removed", null_device, {"-f", "--rm", "nul"}, 2,
     "zorv: nul: not a regular file, so it is kept", {"nul", "nul.zrv"}, {}},
    {"--rm of a file with another hard link is refused", hard_linked, {"--rm", "f"}, 2,
     "zorv: f: has 1 other link -- file ignored", {"f", "h"}, {"f", "h"}},
    {"-f --rm of a file with another hard link removes this name", hard_linked, {"-f", "--rm", "f"}, 0, "",
     {"f.zrv", "h"}, {"h"}},
    {"--rm of a symbolic link removes the link, not the file it names",
     [](const temp_dir& d) {
       plain(d);
       fs::create_symlink("f", d / "l");
       return prepared{};
     },
     {"--rm", "l"}, 0, "", {"f", "l.zrv"}, {"f"}},
    {"--rm with -c keeps the input", plain, {"-c", "--rm", "f"}, 0, "", {"f"}, {"f"}},
    {"--rm with -o - keeps the input", plain, {"-o", "-", "--rm", "f"}, 0, "", {"f"}, {"f"}},
    {"after --, a file named -.zrv decodes to a file named -", dash_container, {"-d", "--", "-.zrv"}, 0, "",
     {"-", "-.zrv"}, {"-.zrv"}, "-"},
    {"--char-bits that drops set bits says so, and --rm keeps the input", utf8_text,
     {"--char-bits", "7", "--rm", "v.txt"}, 2, LOSSY.c_str(), {"v.txt", "v.txt.zrv"}, {"v.txt"}},
    {"--char-bits that drops set bits says so without --rm", utf8_text, {"--char-bits", "7", "v.txt"}, 2,
     LOSSY.c_str(), {"v.txt", "v.txt.zrv"}, {"v.txt"}},
    {"--raw --char-bits that drops set bits says so too", utf8_text, {"--raw", "--char-bits", "7", "--rm", "v.txt"},
     2, LOSSY.c_str(), {"v.txt", "v.txt.cmp"}, {"v.txt"}},
    {"-q silences the warning but not the status", utf8_text, {"-q", "--char-bits", "7", "--rm", "v.txt"}, 2, "",
     {"v.txt", "v.txt.zrv"}, {"v.txt"}},
    {"--char-bits that drops nothing is no warning", ascii_text, {"--char-bits", "7", "--rm", "a.txt"}, 0, "",
     {"a.txt.zrv"}, {}},
    // A file of the proc file system states size 0 and holds more.
    {"an input whose size differs from what was read is kept by --rm", [](const temp_dir&) { return prepared{}; },
     {"--rm", "-o", "out.zrv", "/proc/self/status"}, 1, "zorv: /proc/self/status: changed size while it was read",
     {"out.zrv"}, {}},
    {"without --rm such an input is a warning", [](const temp_dir&) { return prepared{}; },
     {"-o", "out.zrv", "/proc/self/status"}, 2, "changed size while it was read (0 octets when opened", {"out.zrv"},
     {}},
};

TEST(ZorvSafety, WhatIsWrittenAndWhatIsRemoved) {
  for (const safety_case& c : SAFETY_CASES) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const prepared p = c.setup(dir);
    if (!p.possible) {
      std::fprintf(stderr, "skipped (fixture not possible here): %s\n", c.name);
      continue;
    }
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& f : c.kept) before.emplace_back(f, read_file(dir / f));
    const process_result r = run_zorv(c.args, dir.path);
    for (int fd : p.held) close(fd);
    EXPECT_TRUE(r.exited) << describe_end(r);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.err == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(list_dir(dir.path), c.after);
    for (const auto& [name, data] : before) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
      if (fs::exists(dir / name)) {
        EXPECT_TRUE(read_file(dir / name) == data) << name << " changed";
      }
    }
    if (*c.decoded != '\0') {
      EXPECT_TRUE(read_file(dir / c.decoded) == content());
    }
  }
}

TEST(ZorvSafety, FifoAsInputIsRefusedAndNeverRemoved) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "-f" : "without -f");
    temp_dir dir;
    ASSERT_EQ(mkfifo((dir / "p").c_str(), 0600), 0);
    // Something that would feed the FIFO as soon as a reader opens it.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      while (!stop) {
        const int fd = open((dir / "p").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          (void)!::write(fd, "fed\n", 4);
          close(fd);
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    pipe_pair err;
    std::vector<std::string> args = {"--rm", "p"};
    if (force) args.insert(args.begin(), "-f");
    child_process child(zorv_test::ZORV, args, dir.path, {-1, -1, err.write});
    err.close_write();
    const bounded_end e = wait_bounded(child, err.read);
    stop = true;
    feeder.join();
    ASSERT_TRUE(e.in_time);
    EXPECT_EQ(exit_status(e.wstatus), force ? 2 : 1) << e.err;
    EXPECT_NE(e.err.find(force ? "p: not a regular file, so it is kept" : "p: is not a regular file"),
              std::string::npos)
        << e.err;
    EXPECT_TRUE(fs::is_fifo(dir / "p"));
    EXPECT_EQ(list_dir(dir.path), force ? names({"p", "p.zrv"}) : names({"p"}));
  }
}

TEST(ZorvSafety, InputCutShortWhileReadIsAWarning) {
  temp_dir dir;
  write_file(dir / "big", zorv_test::as_string(zorv_test::random_octets(1 << 20, 13)));
  ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
  // The test reads the output, so it decides how far the run gets: random
  // octets give no less out than in, so while the test does not read, the
  // run reads little more than a pipe's worth of a 1 MiB input.
  const int reader = open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  pipe_pair err;
  child_process child(zorv_test::ZORV, {"-T1", "--frame-size=1K", "-o", "out", "big"}, dir.path, {-1, -1, err.write});
  err.close_write();
  int queued = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((ioctl(reader, FIONREAD, &queued) != 0 || queued < 16384) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(queued, 16384) << "the run wrote nothing";
  ASSERT_EQ(truncate((dir / "big").c_str(), 10000), 0);
  fcntl(reader, F_SETFL, 0);
  zorv_test::read_to_end(reader);
  close(reader);
  const bounded_end e = wait_bounded(child, err.read);
  ASSERT_TRUE(e.in_time);
  EXPECT_EQ(exit_status(e.wstatus), 2) << e.err;
  EXPECT_NE(e.err.find("zorv: big: changed size while it was read (1048576 octets when opened, "), std::string::npos)
      << e.err;
}

// ---------------------------------------------------------------------------
// --rm waits for the disk.

TEST(ZorvSafety, RemovalWaitsUntilTheOutputAndItsFolderAreOnDisk) {
  temp_dir dir;
  if (run_process("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, dir.path).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "--rm" : "-k");
    write_file(dir / "f", content());
    // (A leak checker cannot run under a tracer: it is not wanted here.)
    std::vector<std::string> args = {"-f", "-qq", "-e", "trace=fsync,fdatasync,unlink,unlinkat", "-o", "trace.txt",
                                     "-E", "ASAN_OPTIONS=detect_leaks=0", zorv_test::ZORV, "-f"};
    if (remove) args.push_back("--rm");
    args.push_back("f");
    ASSERT_EQ(run_process("/usr/bin/strace", args, dir.path).status, 0);
    const std::string trace = read_file(dir / "trace.txt");
    fs::remove(dir / "trace.txt");
    size_t syncs = 0;
    for (size_t at = trace.find("fsync("); at != std::string::npos; at = trace.find("fsync(", at + 1)) ++syncs;
    const size_t removed = trace.find("\"f\"");
    if (remove) {
      ASSERT_NE(removed, std::string::npos) << trace;
      EXPECT_GE(syncs, 2u) << trace;  // the file, then its folder
      const size_t last_sync = trace.rfind("fsync(", removed);
      EXPECT_NE(last_sync, std::string::npos) << trace;
      EXPECT_FALSE(fs::exists(dir / "f"));
    } else {
      EXPECT_EQ(syncs, 0u) << trace;  // the cost is for --rm alone
    }
  }
}

// ---------------------------------------------------------------------------
// Nothing left behind, and no target replaced that the run did not own.

TEST(ZorvSafety, SizeLimitIsAWriteErrorAndLeavesNothing) {
  temp_dir dir;
  write_file(dir / "in", zorv_test::as_string(zorv_test::random_octets(1 << 20, 3)));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "out.zrv", "in"}, std::vector<std::string>{"--raw", "in"}}) {
    SCOPED_TRACE(args[0]);
    const process_result r = run_process(zorv_test::ZORV, args, dir.path, 64 * 1024, RLIMIT_FSIZE);
    EXPECT_TRUE(r.exited) << describe_end(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(list_dir(dir.path), names({"in"}));
  }
}

TEST(ZorvSafety, KilledRunLeavesNoFile) {
  temp_dir dir;
  pipe_pair in;
  child_process child(zorv_test::ZORV, {"-o", "out.zrv", "--frame-size=4K"}, dir.path, {in.read, -1, -1});
  in.close_read();
  zorv_test::write_all(in.write, sample(64 * 1024, 4));
  ASSERT_TRUE(wait_until_writing(child, dir));
  kill(child.pid(), SIGKILL);
  child.wait();
  EXPECT_EQ(list_dir(dir.path), names{});
}

TEST(ZorvSafety, TargetThatAppearsDuringTheRunIsNotReplaced) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "-f" : "without -f");
    temp_dir dir;
    pipe_pair in, err;
    std::vector<std::string> args = {"-o", "out.zrv", "--frame-size=4K"};
    if (force) args.push_back("-f");
    child_process child(zorv_test::ZORV, args, dir.path, {in.read, -1, err.write});
    in.close_read();
    err.close_write();
    const std::string data = sample(64 * 1024, 5);
    zorv_test::write_all(in.write, data);
    ASSERT_TRUE(wait_until_writing(child, dir));
    write_file(dir / "out.zrv", "precious");
    in.close_write();
    const bounded_end e = wait_bounded(child, err.read);
    ASSERT_TRUE(e.in_time);
    EXPECT_EQ(list_dir(dir.path), names({"out.zrv"}));
    if (force) {
      EXPECT_EQ(exit_status(e.wstatus), 0) << e.err;
      EXPECT_TRUE(read_file(dir / "out.zrv") == compress_in_process(data, {.p = {}, .frame_size = 4096}));
    } else {
      EXPECT_EQ(exit_status(e.wstatus), 1);
      EXPECT_NE(e.err.find("out.zrv appeared during the run and is not replaced"), std::string::npos) << e.err;
      EXPECT_EQ(read_file(dir / "out.zrv"), "precious");
    }
  }
}

// Where a file cannot be made without a name (here: no /proc to name it
// through), the output is a hidden file beside the target, with the same
// promises: removed after a signal, and never renamed over a target that
// appeared during the run.
TEST(ZorvSafety, HiddenFileWhereThereAreNoUnnamedOnes) {
  if (zorv_test::built_with_asan) GTEST_SKIP() << "AddressSanitizer cannot run without /proc";
  temp_dir dir;
  const std::vector<std::string> without_proc = {"-m", "/bin/sh", "-c", "umount -l /proc && exec \"$0\" \"$@\""};
  std::vector<std::string> probe = without_proc;
  probe.push_back("/bin/true");
  if (run_process("/usr/bin/unshare", probe, dir.path).status != 0) GTEST_SKIP() << "cannot hide /proc here";
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "SIGINT" : "a target that appears");
    pipe_pair in, err;
    std::vector<std::string> args = without_proc;
    args.insert(args.end(), {zorv_test::ZORV, "-o", "out.zrv", "--frame-size=4K"});
    child_process child("/usr/bin/unshare", args, dir.path, {in.read, -1, err.write});
    in.close_read();
    err.close_write();
    zorv_test::write_all(in.write, sample(64 * 1024, 10));
    ASSERT_TRUE(wait_until_writing(child, dir));
    const names seen = list_dir(dir.path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind(".out.zrv.", 0), 0u) << seen[0];
    if (interrupt) {
      kill(child.pid(), SIGINT);
    } else {
      write_file(dir / "out.zrv", "precious");
    }
    in.close_write();
    const bounded_end e = wait_bounded(child, err.read);
    ASSERT_TRUE(e.in_time);
    if (interrupt) {
      EXPECT_TRUE(WIFSIGNALED(e.wstatus) && WTERMSIG(e.wstatus) == SIGINT) << e.wstatus;
      EXPECT_EQ(list_dir(dir.path), names{});
    } else {
      EXPECT_EQ(exit_status(e.wstatus), 1);
      EXPECT_NE(e.err.find("out.zrv appeared during the run and is not replaced"), std::string::npos) << e.err;
      EXPECT_EQ(list_dir(dir.path), names({"out.zrv"}));
      EXPECT_EQ(read_file(dir / "out.zrv"), "precious");
      fs::remove(dir / "out.zrv");
    }
  }
}

TEST(ZorvSafety, StandardOutputOnTheInputIsRefused) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    int flags;
  };
  const row rows[] = {
      {"zorv -c f >> f", {"-c", "f"}, "f", O_WRONLY | O_APPEND},
      {"zorv -dc f.zrv 1<> f.zrv", {"-d", "-c", "f.zrv"}, "f.zrv", O_WRONLY},
      {"zorv -c < f >> f", {"-c"}, "f", O_WRONLY | O_APPEND},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    const std::string data = r.file == std::string("f") ? content() : compress_in_process(content());
    write_file(dir / r.file, data);
    const int out = open((dir / r.file).c_str(), r.flags | O_CLOEXEC);
    const int in = open((dir / r.file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    pipe_pair err;
    child_process child(zorv_test::ZORV, r.args, dir.path, {r.args.size() == 1 ? in : -1, out, err.write});
    close(out);
    close(in);
    err.close_write();
    const bounded_end e = wait_bounded(child, err.read);
    ASSERT_TRUE(e.in_time);
    EXPECT_EQ(exit_status(e.wstatus), 1);
    EXPECT_NE(e.err.find("standard output is the input file"), std::string::npos) << e.err;
    EXPECT_TRUE(read_file(dir / r.file) == data);
  }
}

// ---------------------------------------------------------------------------
// Habits of the peers.

TEST(ZorvSafety, TerminalAsInputIsRefusedAtOnce) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d"}, std::vector<std::string>{"-t"}, std::vector<std::string>{"-l"},
        std::vector<std::string>{"--raw", "-d"}, std::vector<std::string>{"-o", "out.zrv"}}) {
    SCOPED_TRACE(args.back());
    temp_dir dir;
    zorv_test::pseudo_terminal keyboard;
    pipe_pair out, err;
    child_process child(zorv_test::ZORV, args, dir.path, {keyboard.terminal, out.write, err.write});
    out.close_write();
    err.close_write();
    const bounded_end e = wait_bounded(child, err.read, 20s);
    ASSERT_TRUE(e.in_time) << "still reading the keyboard";
    EXPECT_EQ(exit_status(e.wstatus), 1);
    EXPECT_NE(e.err.find("terminal; use -f"), std::string::npos) << e.err;
    EXPECT_EQ(list_dir(dir.path), names{});
  }
}

TEST(ZorvSafety, RootKeepsTheOwnerOfTheInput) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  temp_dir dir;
  write_file(dir / "f", content());
  ASSERT_EQ(chown((dir / "f").c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod((dir / "f").c_str(), 0640), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--rm", "f"}, std::vector<std::string>{"-d", "--rm", "f.zrv"}}) {
    SCOPED_TRACE(args.back());
    ASSERT_EQ(run_zorv(args, dir.path).status, 0);
    const fs::path made = dir / (args[0] == "-d" ? "f" : "f.zrv");
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_TRUE(read_file(dir / "f") == content());
}

TEST(ZorvSafety, ClosedPipeEndsTheRunQuietly) {
  temp_dir dir;
  const std::string data = sample(4 << 20, 9);
  write_file(dir / "x.zrv", compress_in_process(data));
  // As `zorv -dc x.zrv | head -c 10`: SIGPIPE at its default ends the run
  // as it ends gzip's and zstd's, without a word; where it was ignored, the
  // write error is reported as they report it.
  struct row {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  const row rows[] = {
      {"SIGPIPE at its default", zorv_test::ZORV, {"-dc", "x.zrv"}},
      {"SIGPIPE ignored", "/bin/sh", {"-c", "trap '' PIPE; exec \"$0\" -dc x.zrv", zorv_test::ZORV}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    pipe_pair out, err;
    child_process child(r.program, r.args, dir.path, {-1, out.write, err.write});
    out.close_write();
    err.close_write();
    std::string head;
    ASSERT_TRUE(zorv_test::read_until(out.read, head, data.substr(0, 10), 20s));
    out.close_read();
    const bounded_end e = wait_bounded(child, err.read);
    ASSERT_TRUE(e.in_time);
    if (r.program == zorv_test::ZORV) {
      EXPECT_TRUE(WIFSIGNALED(e.wstatus) && WTERMSIG(e.wstatus) == SIGPIPE) << e.wstatus;
      EXPECT_EQ(e.err, "");
    } else {
      EXPECT_EQ(exit_status(e.wstatus), 1);
      EXPECT_NE(e.err.find("Broken pipe"), std::string::npos) << e.err;
    }
  }
}

TEST(ZorvSafety, IgnoredSignalsStayIgnored) {
  for (const int sig : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig == SIGHUP ? "SIGHUP, as under nohup" : "SIGINT, as in a background job");
    temp_dir dir;
    pipe_pair in, err;
    struct sigaction ignore {}, was {};
    ignore.sa_handler = SIG_IGN;
    sigaction(sig, &ignore, &was);
    child_process child(zorv_test::ZORV, {"-o", "out.zrv", "--frame-size=4K"}, dir.path, {in.read, -1, err.write});
    sigaction(sig, &was, nullptr);
    in.close_read();
    err.close_write();
    const std::string data = sample(64 * 1024, 6);
    zorv_test::write_all(in.write, data);
    ASSERT_TRUE(wait_until_writing(child, dir));
    kill(child.pid(), sig);
    in.close_write();
    const bounded_end e = wait_bounded(child, err.read);
    ASSERT_TRUE(e.in_time);
    EXPECT_EQ(exit_status(e.wstatus), 0) << e.err;
    EXPECT_TRUE(read_file(dir / "out.zrv") == compress_in_process(data, {.p = {}, .frame_size = 4096}));
  }
}

// The threads of a run of `zorv -T0` whose input trickles in through a
// pipe, counted once it has written its first frame.
int threads_of_t0_run() {
  temp_dir dir;
  pipe_pair in, out;
  child_process child(zorv_test::ZORV, {"-T0", "-c", "--frame-size=4K"}, dir.path, {in.read, out.write, -1});
  in.close_read();
  out.close_write();
  zorv_test::write_all(in.write, sample(64 * 1024, 8));
  // The header is written before the workers start; a frame after them.
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  char buf[4096];
  while (got.size() < zorv_cli::HEADER_SIZE + zorv_cli::FRAME_HEADER_SIZE + 64 &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{out.read, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(out.read, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  const std::string status = read_file("/proc/" + std::to_string(child.pid()) + "/status");
  const size_t at = status.find("Threads:");
  in.close_write();
  zorv_test::read_to_end(out.read);
  child.wait();
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

TEST(ZorvSafety, T0StartsAWorkerForEachCoreTheProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "needs three cores to tell two from all";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  // The child inherits the mask of the thread that starts it.
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const int threads = threads_of_t0_run();
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(threads, 2 + 2);  // the main thread, the writer and a worker per allowed core
}

TEST(ZorvSafety, RemovalRefusedByTheFolderSaysWhy) {
  temp_dir dir;
  fs::create_directory(dir / "ro");
  write_file(dir / "ro" / "f", content());
  // Root may remove names from any folder it may write, but not from an
  // immutable one.
  int flags = 0;
  const int folder = open((dir / "ro").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  bool immutable = false;
  if (geteuid() == 0) {
    if (ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file attributes here";
    const int locked = flags | FS_IMMUTABLE_FL;
    if (ioctl(folder, FS_IOC_SETFLAGS, &locked) != 0) GTEST_SKIP() << "cannot make a folder immutable here";
    immutable = true;
  } else {
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  }
  const process_result r = run_zorv({"--rm", "-o", "out.zrv", "ro/f"}, dir.path);
  if (immutable) ioctl(folder, FS_IOC_SETFLAGS, &flags);
  close(folder);
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  const std::string reason = std::strerror(immutable ? EPERM : EACCES);
  EXPECT_NE(r.err.find("ro/f: done, but the input could not be removed: " + reason), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(dir / "ro" / "f") == content());
  EXPECT_TRUE(fs::exists(dir / "out.zrv"));
}

// ---------------------------------------------------------------------------
// Runs that must stop at once.

TEST(ZorvSafety, RawDecodingStopsAtOnceAfterAMalformedStream) {
  temp_dir dir;
  pipe_pair in, out, err;
  child_process child(zorv_test::ZORV, {"--raw", "-d"}, dir.path, {in.read, out.write, err.write});
  in.close_read();
  out.close_write();
  err.close_write();
  zorv_test::write_all(in.write, std::string("A\0\5", 3));  // 'A', the escape, an unknown command
  // The input stays open: a live link does not end.
  const bounded_end e = wait_bounded(child, err.read, 20s);
  ASSERT_TRUE(e.in_time) << "still reading after the malformed stream";
  EXPECT_EQ(exit_status(e.wstatus), 1);
  EXPECT_NE(e.err.find("Invalid codeword 5 received"), std::string::npos) << e.err;
}

// Feeds `in_fd` (when not -1) for as long as the child reads it, until
// `end_fd` ends (the child ended) or a generous bound passes; what came
// through `end_fd` goes to `seen`. True when the child ended.
bool ends_while_fed(int in_fd, int end_fd, std::string& seen) {
  if (in_fd >= 0) fcntl(in_fd, F_SETFL, O_NONBLOCK);
  const std::string piece = sample(1 << 16, 2);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{end_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, in_fd >= 0 ? 2 : 1, 100) <= 0) continue;
    if (fds[0].revents != 0) {
      char buf[4096];
      const ssize_t n = ::read(end_fd, buf, sizeof buf);
      if (n == 0) return true;
      if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
    if (in_fd >= 0 && (fds[1].revents & POLLOUT)) (void)!::write(in_fd, piece.data(), piece.size());
  }
  return false;
}

TEST(ZorvSafety, FailedWriteStopsAnEndlessInput) {
  // Output that fails once the container's header is through: a pipe whose
  // reader goes, and a full device.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c"}, std::vector<std::string>{"-c", "-T1"}}) {
    SCOPED_TRACE("a closed pipe, " + args.back());
    temp_dir dir;
    pipe_pair in, out, err;
    child_process child(zorv_test::ZORV, args, dir.path, {in.read, out.write, err.write});
    in.close_read();
    out.close_write();
    err.close_write();
    zorv_test::write_all(in.write, sample(1 << 16, 1));
    std::string head;
    ASSERT_TRUE(zorv_test::read_until(out.read, head, "ZRV", 20s));
    out.close_read();
    std::string message;
    ASSERT_TRUE(ends_while_fed(in.write, err.read, message)) << "still reading after the output failed";
    const int wstatus = child.wait();
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGPIPE) << wstatus << message;
  }
  {
    SCOPED_TRACE("/dev/full, --raw");
    temp_dir dir;
    pipe_pair in, err;
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    child_process child(zorv_test::ZORV, {"--raw", "-c"}, dir.path, {in.read, full, err.write});
    close(full);
    in.close_read();
    err.close_write();
    std::string message;
    ASSERT_TRUE(ends_while_fed(in.write, err.read, message)) << "still reading after the output failed";
    EXPECT_EQ(exit_status(child.wait()), 1);
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  }
  for (const char* program : {ZORV4_BIN, ZORV4P_BIN}) {
    SCOPED_TRACE(std::string(program) + " /dev/zero /dev/full");
    temp_dir dir;
    pipe_pair out;
    child_process child(program, {"/dev/zero", "/dev/full"}, dir.path, {-1, out.write, -1});
    out.close_write();
    std::string console;
    ASSERT_TRUE(ends_while_fed(-1, out.read, console)) << "still reading after the output failed";
    EXPECT_EQ(exit_status(child.wait()), 255);
    EXPECT_NE(console.find("Error in writing output file"), std::string::npos) << console;
  }
}

// ---------------------------------------------------------------------------
// Memory a container may ask for.

// A container whose frames each state 64 MiB from a stream just long enough
// to make that possible, of random octets: no encoder wrote it.
std::string crafted_container(int frames) {
  zorv_cli::container_header h;
  h.p.max_string_len = 250;
  h.frame_size = zorv_cli::MAX_FRAME_SIZE;
  std::string c(reinterpret_cast<const char*>(zorv_cli::encode_header(h).data()), zorv_cli::HEADER_SIZE);
  const size_t stream_size = 310000;
  EXPECT_GE(zorv::decoder_bound(stream_size, h.p), h.frame_size);
  for (int i = 1; i <= frames; ++i) {
    const auto fh = zorv_cli::encode_frame_header({h.frame_size, static_cast<uint32_t>(stream_size), 0},
                                                  static_cast<uint64_t>(i));
    c.append(reinterpret_cast<const char*>(fh.data()), fh.size());
    c += zorv_test::as_string(zorv_test::random_octets(stream_size, static_cast<uint64_t>(i)));
  }
  return c;
}

TEST(ZorvSafety, StatedFrameSizesCostNothingUntilDecoded) {
  if (zorv_test::built_with_asan) GTEST_SKIP() << "AddressSanitizer cannot start under an address-space limit";
  temp_dir dir;
  write_file(dir / "big.zrv", crafted_container(4));
  // Room for the program and a few MiB of decoding, not for one frame of
  // the size stated.
  const process_result r = run_process(zorv_test::ZORV, {"-t", "-T1", "big.zrv"}, dir.path, 48 << 20);
  EXPECT_TRUE(r.exited) << describe_end(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("big.zrv: malformed stream in frame 1"), std::string::npos) << r.err;
}

TEST(ZorvSafety, MemoryLimitBoundsTheFramesInFlight) {
  temp_dir dir;
  const std::string data = sample(6 << 20, 12);
  write_file(dir / "m.zrv", compress_in_process(data, {.p = {}, .frame_size = 1 << 20}));
  struct row {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const row rows[] = {
      // Fewer frames at once, the same content.
      {{"-dc", "-T4", "--memory=3M", "m.zrv"}, 0, ""},
      {{"-dc", "-T4", "m.zrv"}, 0, ""},
      // One frame needs its 1 MiB and its stream.
      {{"-t", "-T4", "--memory=1M", "m.zrv"}, 1,
       "m.zrv: frame 1 needs 2 MiB to decode, more than the memory limit of 1 MiB"},
      {{"-t", "--memory=lots", "m.zrv"}, 1, "--memory"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args[r.args.size() - 2]);
    const process_result got = run_zorv(r.args, dir.path);
    EXPECT_EQ(got.status, r.status) << got.err;
    if (*r.err == '\0') {
      EXPECT_EQ(got.err, "");
      EXPECT_TRUE(got.out == data);
    } else {
      EXPECT_NE(got.err.find(r.err), std::string::npos) << got.err;
    }
  }
}

TEST(ZorvSafety, MemoryLimitHoldsUnderAnAddressSpaceLimit) {
  if (zorv_test::built_with_asan) GTEST_SKIP() << "AddressSanitizer cannot start under an address-space limit";
  temp_dir dir;
  write_file(dir / "in", sample(64 << 20, 14));
  ASSERT_EQ(run_zorv({"-T8", "--frame-size=8M", "-o", "m.zrv", "in"}, dir.path).status, 0);
  fs::remove(dir / "in");
  // Room for the program, its threads and one frame with its stream at a
  // time, not for the eight frames four workers keep in flight unbounded.
  // One malloc arena keeps what the threads reserve small and the same.
  setenv("MALLOC_ARENA_MAX", "1", 1);
  const process_result r = run_process(zorv_test::ZORV, {"-t", "-T4", "--memory=20M", "m.zrv"}, dir.path, 112 << 20);
  unsetenv("MALLOC_ARENA_MAX");
  EXPECT_TRUE(r.exited) << describe_end(r);
  EXPECT_EQ(r.status, 0) << r.err;
}

// ---------------------------------------------------------------------------
// The reader's checks of a container's structure, in-process.

template <size_t N>
std::string text_of(const std::array<uint8_t, N>& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), N);
}

// A container of 1 KiB frames holding these frames' originals in order.
std::string container_of(const std::vector<std::string>& frames) {
  zorv_cli::container_header h;
  h.frame_size = zorv_cli::MIN_FRAME_SIZE;
  std::string c = text_of(zorv_cli::encode_header(h));
  std::string all;
  uint64_t n = 0;
  for (const std::string& original : frames) {
    const std::vector<uint8_t> o(original.begin(), original.end());
    const zorv_cli::coded_frame f = zorv_cli::encode_frame(h.p, o);
    c += text_of(zorv_cli::encode_frame_header(
        {f.original_length, static_cast<uint32_t>(f.octets.size()), f.checksum}, ++n));
    c += std::string(f.octets.begin(), f.octets.end());
    all += original;
  }
  return c + text_of(zorv_cli::encode_end_record({n, all.size(), zorv_cli::checksum_of(octets_of(all))}));
}

std::string first_fault(const std::string& container, bool list) {
  try {
    zorv_cli::memory_source in(octets_of(container));
    zorv_cli::null_sink out;
    if (list) {
      zorv_cli::list_container(in);
    } else {
      zorv_cli::decompress_container(in, out, 2, nullptr);
    }
  } catch (const zorv_cli::container_error& e) {
    return e.what();
  }
  return "";
}

TEST(ZorvSafety, ReaderChecksEveryFieldOfTheStructure) {
  const std::string full = sample(1024, 1), rest = sample(500, 2);
  const std::string good = container_of({full, full, rest});
  std::string reserved = good;
  reserved[7] = 1;
  const uint32_t check = zorv_cli::record_check(octets_of(reserved).first(16));
  for (int i = 0; i < 4; ++i) reserved[16 + static_cast<size_t>(i)] = static_cast<char>(check >> (8 * i));
  // Few enough octets that no other bound refuses the frame.
  std::string empty_stream = container_of({rest.substr(0, 10)});
  empty_stream.replace(zorv_cli::HEADER_SIZE, zorv_cli::FRAME_HEADER_SIZE,
                       text_of(zorv_cli::encode_frame_header({10, 0, 0}, 1)));
  struct row {
    const char* name;
    std::string container;
    const char* fault;  // "" for none
  };
  const row rows[] = {
      {"a right container", good, ""},
      {"two appended, each with a short last frame", good + container_of({rest}), ""},
      {"the reserved header octet set", reserved, "invalid header"},
      {"a frame of compressed length 0", empty_stream, "invalid lengths in frame 1 (10 octets from 0)"},
      {"a short frame before the last", container_of({full, rest, full}),
       "frame 2 holds fewer octets than the frame size but is not the last"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const bool list : {false, true}) {
      const std::string fault = first_fault(r.container, list);
      EXPECT_EQ(fault.substr(0, std::strlen(r.fault)), r.fault) << (list ? "listing" : "decoding");
      EXPECT_EQ(fault.empty(), *r.fault == '\0') << fault;
    }
  }
}

}  // namespace
