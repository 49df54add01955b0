// zorv --raw against the two fixed programs, both ways, and --live through
// real pipes and a pseudo-terminal: a line written to the encoder while its
// input stays open comes out of the decoder, and the link stream stays a
// valid stream for zorv4p.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/generators.h"
#include "support/process.h"
#include "support/zorv_cli.h"

namespace {

using namespace std::chrono_literals;
using zorv_test::child_process;
using zorv_test::pipe_pair;
using zorv_test::process_result;
using zorv_test::read_file;
using zorv_test::run_process;
using zorv_test::run_zorv;
using zorv_test::temp_dir;
using zorv_test::write_file;

// Seeded text of 7-bit characters, so that it is the same at 7 and 8 bits.
std::string text(size_t size, uint32_t seed) { return zorv_test::as_string(zorv_test::text_like(size, seed)); }

struct peer {
  const char* name;
  const char* path;
  std::vector<std::string> rule;  // zorv's option for the same escape rule
};

const peer PEERS[] = {{"zorv4p", ZORV4P_BIN, {}}, {"zorv4", ZORV4_BIN, {"--zorv4"}}};

struct param_set {
  std::vector<std::string> peer_args;  // the same parameters, as each program takes them
  std::vector<std::string> zorv_args;
};

const param_set PARAMS[] = {
    {{}, {}},
    {{"-P1=4096", "-P2=64"}, {"--dict-size", "4096", "--max-string", "64"}},
    {{"-P1=512", "-P2=6", "-P3=7"}, {"--dict-size", "512", "--max-string", "6", "--char-bits", "7"}},
};

TEST(ZorvRaw, StreamsAreTheFixedProgramsStreamsBothWays) {
  temp_dir dir;
  const std::string data = text(300 * 1024, 1);
  write_file(dir / "in", data);
  for (const peer& p : PEERS) {
    for (const param_set& ps : PARAMS) {
      SCOPED_TRACE(std::string(p.name) + " with " + std::to_string(ps.zorv_args.size() / 2) + " options");
      std::vector<std::string> args = {"--raw", "-c"};
      args.insert(args.end(), p.rule.begin(), p.rule.end());
      args.insert(args.end(), ps.zorv_args.begin(), ps.zorv_args.end());
      std::vector<std::string> enc = args;
      enc.push_back("in");
      const process_result ours = run_zorv(enc, dir.path);
      ASSERT_EQ(ours.status, 0) << ours.err;

      std::vector<std::string> theirs_args = ps.peer_args;
      theirs_args.insert(theirs_args.end(), {"in", "theirs.cmp"});
      ASSERT_EQ(run_process(p.path, theirs_args, dir.path).status, 0);
      const std::string theirs = read_file(dir / "theirs.cmp");
      EXPECT_TRUE(ours.out == theirs) << "streams differ";

      // Their stream decoded by zorv, ours by them.
      std::vector<std::string> dec = args;
      dec.push_back("-d");
      const process_result back = run_zorv(dec, dir.path, theirs);
      ASSERT_EQ(back.status, 0) << back.err;
      EXPECT_TRUE(back.out == data);
      write_file(dir / "ours.cmp", ours.out);
      std::vector<std::string> their_dec = {"-d"};
      their_dec.insert(their_dec.end(), ps.peer_args.begin(), ps.peer_args.end());
      their_dec.insert(their_dec.end(), {"ours.cmp", "ours.out"});
      ASSERT_EQ(run_process(p.path, their_dec, dir.path).status, 0);
      EXPECT_TRUE(read_file(dir / "ours.out") == data);
    }
  }
}

TEST(ZorvRaw, MalformedStreamGivesTheCodewordAndKeepsWhatCameBefore) {
  temp_dir dir;
  const process_result r = run_zorv({"--raw", "-d", "-c"}, dir.path, std::string("A\0\5", 3));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "A");
  EXPECT_EQ(r.err, "zorv: (stdin): Invalid codeword 5 received\n");
  // A stream cut right after the escape character.
  const process_result cut = run_zorv({"--raw", "-d", "-c"}, dir.path, std::string("A\0", 2));
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "zorv: (stdin): Invalid codeword 65535 received\n");
}

// The link between a live encoder and a decoder, relayed by the test so that
// it can keep every octet that went over it.
struct live_link {
  pipe_pair link_out, link_in, decoded;
  std::string link;  // every octet the encoder sent

  // Moves what the encoder has sent on to the decoder, until the decoder's
  // output holds `want` or the time is up.
  bool relay_until(std::string& seen, int decoded_fd, const std::string& want,
                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (seen.find(want) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fds[2] = {{link_out.read, POLLIN, 0}, {decoded_fd, POLLIN, 0}};
      if (poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(link_out.read, buf, sizeof buf);
        if (n > 0) {
          link.append(buf, static_cast<size_t>(n));
          zorv_test::write_all(link_in.write, std::string(buf, static_cast<size_t>(n)));
        }
      }
      if (fds[1].revents != 0) {
        const ssize_t n = ::read(decoded_fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }
};

// The encoder reads from `source_fd` (held open by the test, which writes
// the lines into `feed_fd`); the decoder writes to `display_fd`, read back
// through `display_read`.
void check_live_link(int source_fd, int feed_fd, int display_fd, int display_read,
                     const std::string& line_end, const std::function<void()>& end_input) {
  temp_dir dir;
  live_link l;
  child_process enc(zorv_test::ZORV, {"--raw", "--live=5"}, dir.path, {source_fd, l.link_out.write, -1});
  child_process dec(zorv_test::ZORV, {"--raw", "-d"}, dir.path, {l.link_in.read, display_fd, -1});
  l.link_out.close_write();
  l.link_in.close_read();
  std::string seen, sent;
  for (int i = 0; i < 5; ++i) {
    const std::string line = "reading " + std::to_string(i * 37) + " from station 7";
    zorv_test::write_all(feed_fd, line + "\n");
    sent += line + "\n";
    // Generous: this waits for the line, it does not time it.
    ASSERT_TRUE(l.relay_until(seen, display_read, line + line_end, 20s)) << "line " << i << " not through; seen: " << seen;
  }
  end_input();
  // The rest of the link, then the end of both.
  for (std::string rest; (rest = zorv_test::read_to_end(l.link_out.read)), !rest.empty();) {
    l.link += rest;
    zorv_test::write_all(l.link_in.write, rest);
  }
  l.link_in.close_write();
  EXPECT_EQ(enc.wait(), 0);
  EXPECT_EQ(dec.wait(), 0);
  // The link stream as a whole is a stream zorv4p decodes.
  write_file(dir / "link.cmp", l.link);
  ASSERT_EQ(run_process(ZORV4P_BIN, {"-d", "link.cmp", "link.out"}, dir.path).status, 0);
  EXPECT_EQ(read_file(dir / "link.out"), sent);
}

TEST(ZorvRaw, LiveLinkThroughPipes) {
  pipe_pair source, display;
  check_live_link(source.read, source.write, display.write, display.read, "\n", [&] { source.close_write(); });
}

TEST(ZorvRaw, LiveLinkFromAndToAPseudoTerminal) {
  // Lines typed at a terminal go in; the far end shows them on another.
  zorv_test::pseudo_terminal keyboard, screen;
  // The terminal turns each "\n" it shows into "\r\n".
  check_live_link(keyboard.terminal, keyboard.master, screen.terminal, screen.master, "\r\n",
                  [&] { zorv_test::write_all(keyboard.master, "\x04"); });  // end of input, as ctrl-D
}

}  // namespace
