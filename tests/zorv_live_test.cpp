// zorv --raw --live as a link sees it: each message leaves at once and in
// one write, --live=MS joins messages without adding a wait to each, a slow
// terminal is not flushed per character, and no progress line comes between
// the messages or over decoded data.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/generators.h"
#include "support/process.h"
#include "support/zorv_cli.h"
#include "zorv/zorv.h"

namespace {

using namespace std::chrono_literals;
using zorv_test::child_process;
using zorv_test::pipe_pair;
using zorv_test::temp_dir;

// Decodes a link stream as it arrives, in-process.
struct far_end {
  zorv::decoder dec{zorv::params{}};
  std::string shown;

  void take(const std::string& wire) {
    std::vector<uint8_t> out(zorv::decoder_bound(wire.size(), zorv::params{}));
    const zorv::result r = dec.push(std::span(reinterpret_cast<const uint8_t*>(wire.data()), wire.size()), out);
    ASSERT_EQ(r.state, zorv::status::ok);
    shown.append(reinterpret_cast<const char*>(out.data()), r.produced);
  }
};

// One read of what has arrived, waiting for it to start.
std::string read_once(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return "";
  char buf[1 << 16];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// A telemetry line, long enough for the encoder to reach compressed mode,
// where a missing flush holds octets back.
std::string reading(int i) {
  return "$GPGGA,1234" + std::to_string(i % 10) + ".00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\n";
}

TEST(ZorvLive, EachMessageLeavesAtOnceInOneWrite) {
  for (const char* option : {"--live", "--live=0"}) {
    SCOPED_TRACE(option);
    temp_dir dir;
    pipe_pair in, out;
    child_process enc(zorv_test::ZORV, {"--raw", option}, dir.path, {in.read, out.write, -1});
    in.close_read();
    out.close_write();
    far_end far;
    std::string sent;
    for (int i = 0; i < 40; ++i) {
      zorv_test::write_all(in.write, reading(i));
      sent += reading(i);
      // A single read holds the whole message: it was flushed, and written whole.
      far.take(read_once(out.read, 20s));
      ASSERT_EQ(far.shown, sent) << "line " << i;
    }
    in.close_write();
    const int wstatus = enc.wait();
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  }
}

TEST(ZorvLive, MessagesWithinTheHoldTimeAreJoined) {
  temp_dir dir;
  pipe_pair in, out;
  child_process enc(zorv_test::ZORV, {"--raw", "--live=3000"}, dir.path, {in.read, out.write, -1});
  in.close_read();
  out.close_write();
  std::string sent;
  for (int i = 0; i < 5; ++i) {
    zorv_test::write_all(in.write, reading(i));
    sent += reading(i);
    std::this_thread::sleep_for(20ms);
  }
  // Nothing may leave while the first line can still be joined...
  far_end far;
  far.take(read_once(out.read, 20s));
  // ...and then all five leave together, before the input ends.
  EXPECT_EQ(far.shown, sent);
  in.close_write();
  EXPECT_EQ(enc.wait(), 0);
}

TEST(ZorvLive, ASlowTerminalIsNotFlushedPerCharacter) {
  zorv_test::pseudo_terminal tty;
  termios t{};
  ASSERT_EQ(tcgetattr(tty.terminal, &t), 0);
  cfmakeraw(&t);
  cfsetispeed(&t, B1200);
  cfsetospeed(&t, B1200);
  ASSERT_EQ(tcsetattr(tty.terminal, TCSANOW, &t), 0);
  temp_dir dir;
  pipe_pair out;
  child_process enc(zorv_test::ZORV, {"--raw", "--live"}, dir.path, {tty.terminal, out.write, -1});
  out.close_write();
  // Characters 1 ms apart: far quicker than two character times at 1200 baud.
  const std::string line = reading(3);
  for (char c : line) {
    zorv_test::write_all(tty.master, std::string(1, c));
    std::this_thread::sleep_for(1ms);
  }
  far_end far;
  int messages = 0;
  while (far.shown.size() < line.size()) {
    const std::string got = read_once(out.read, 20s);
    ASSERT_FALSE(got.empty()) << "shown so far: " << far.shown;
    far.take(got);
    ++messages;
  }
  EXPECT_EQ(far.shown, line);
  EXPECT_LT(messages, static_cast<int>(line.size()) / 4);
}

TEST(ZorvLive, RefusedWithoutRawWhateverTheTime) {
  for (const char* option : {"--live", "--live=0", "--live=50"}) {
    SCOPED_TRACE(option);
    temp_dir dir;
    const zorv_test::process_result r = zorv_test::run_zorv({option, "-c"}, dir.path, "data\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--live needs --raw"), std::string::npos) << r.err;
  }
}

// What zorv draws on a terminal as standard error while its input trickles
// in; its output goes to a second terminal when output_is_terminal.
std::string progress_seen(const std::vector<std::string>& args, const std::string& input, bool output_is_terminal) {
  temp_dir dir;
  zorv_test::pseudo_terminal err_tty, out_tty;
  pipe_pair in;
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  child_process child(zorv_test::ZORV, args, dir.path,
                      {in.read, output_is_terminal ? out_tty.terminal : null_fd, err_tty.terminal});
  close(null_fd);
  in.close_read();
  // Only the child holds the terminals now, so they end with it.
  close(err_tty.terminal);
  err_tty.terminal = -1;
  close(out_tty.terminal);
  out_tty.terminal = -1;
  // The output terminal is drained all along, so that the run never waits on it.
  std::thread drain([&] { zorv_test::read_to_end(out_tty.master); });
  const size_t piece = input.size() / 8 + 1;
  for (size_t at = 0; at < input.size(); at += piece) {
    zorv_test::write_all(in.write, input.substr(at, piece));
    std::this_thread::sleep_for(60ms);
  }
  in.close_write();
  const int wstatus = child.wait();
  drain.join();
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  std::string seen;
  zorv_test::read_until(err_tty.master, seen, "\n never", 1s);
  return seen;
}

TEST(ZorvLive, NoProgressLineOverDataOrBetweenMessages) {
  const std::string text = zorv_test::as_string(zorv_test::text_like(512 * 1024, 5));
  zorv::encoder enc{zorv::params{}};
  std::string stream(zorv::encoder_bound(text.size()), '\0');
  auto* wire = reinterpret_cast<uint8_t*>(stream.data());
  size_t n = enc.push(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                      std::span(wire, stream.size())).produced;
  n += enc.finish(std::span(wire + n, stream.size() - n)).produced;
  stream.resize(n);
  struct row {
    const char* name;
    std::vector<std::string> args;
    const std::string& input;
    bool output_is_terminal;
    bool drawn;
  };
  const row rows[] = {
      {"raw compress to a file: drawn", {"--raw"}, text, false, true},
      {"raw decode", {"--raw", "-d"}, stream, false, false},
      {"live", {"--raw", "--live"}, text, false, false},
      {"output on a terminal", {"-f", "--frame-size=16K"}, text, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string seen = progress_seen(r.args, r.input, r.output_is_terminal);
    EXPECT_EQ(seen.find("MB/s") != std::string::npos, r.drawn) << seen;
  }
}

}  // namespace
