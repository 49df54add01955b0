// zorv link as two processes, one at each end: over loopback TCP, over a
// pair of serial ports (pseudo-terminals) joined by a relay that damages
// the line, with parameters or primes that differ, and with a shell run at
// one end and driven from a terminal at the other. Every run is bounded:
// the processes are killed when the time is up.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "support/generators.h"
#include "support/process.h"
#include "support/zorv_cli.h"

namespace {

using namespace std::chrono_literals;
using zorv_test::child_process;
using zorv_test::pipe_pair;
using zorv_test::temp_dir;

void set_window(int fd, unsigned short rows, unsigned short cols) {
  winsize w{};
  w.ws_row = rows;
  w.ws_col = cols;
  ioctl(fd, TIOCSWINSZ, &w);
}

// A loopback port nothing listens on now.
std::string free_port() {
  // Binding to port 0 has the kernel choose a free one, which getsockname then reads back. The
  // socket is closed before the number is returned, so that the server under test can bind it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return std::to_string(ntohs(a.sin_port));
}

std::string telemetry(int lines, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  for (int i = 0; i < lines; ++i) {
    // Drawn one by one: the operands of a + chain are evaluated in no fixed
    // order, and the same seed must give the same lines on every host.
    const auto lat = rng() % 1000, lon = rng() % 1000, alt = 500 + rng() % 100, sum = rng() % 90 + 10;
    // With i = 5 the line starts $GPGGA,120005.00,4807. and the drawn numbers follow without
    // padding, so line lengths vary. The two digits after the * are drawn too, not computed from
    // the line.
    out += "$GPGGA," + std::to_string(120000 + i) + ".00,4807." + std::to_string(lat) + ",N,01131." +
           std::to_string(lon) + ",E,1,08,0.9," + std::to_string(alt) + ".4,M,46.9,M,,*" + std::to_string(sum) +
           "\r\n";
  }
  return out;
}

// Damage per octet on the relayed line.
struct noise {
  double flip = 0, drop = 0, dup = 0;
};

// True once the child has ended; then it is reaped and wstatus is its status.
bool has_ended(child_process& c, int& wstatus) {
  // WNOWAIT leaves the child to be reaped by c.wait(), which yields the status. With WNOHANG a
  // child still running also gives 0 from waitid, but leaves si_pid at zero, hence the zeroed info
  // and the second test. Not to be called again once it has returned true.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(c.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != c.pid()) {
    return false;
  }
  wstatus = c.wait();
  return true;
}

// One end of a link under test: a zorv link process fed from a pipe, its
// output and messages collected.
struct end_proc {
  pipe_pair in, out, err;
  std::unique_ptr<child_process> proc;
  std::string input;
  size_t fed = 0;
  std::string got, messages;
  int wstatus = -1;

  void start(const std::vector<std::string>& args, const temp_dir& dir, std::string data) {
    input = std::move(data);
    proc = std::make_unique<child_process>(zorv_test::ZORV, args, dir.path, zorv_test::child_fds{in.read, out.write, err.write});
    // The child's ends are closed here once it holds them: a write end left open in this process
    // would keep the reads of out and err from ever seeing the end.
    in.close_read();
    out.close_write();
    err.close_write();
    // A blocking write to a full pipe would stall run_both, which also has to empty the output
    // pipes and work the relay, and the two sides could then wait on each other.
    fcntl(in.write, F_SETFL, O_NONBLOCK);
    if (input.empty()) in.close_write();
  }
  bool done() { return wstatus >= 0 || has_ended(*proc, wstatus); }
  int status() const { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }
};

// Reads what is there, appending to `to`; false at the end.
bool drain(int fd, std::string& to) {
  char buf[1 << 16];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) to.append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

// Moves octets between two terminal masters with damage.
struct relay {
  int a = -1, b = -1;
  noise n;
  // One generator serves both directions, drawing in the order octets arrive. Even with the fixed
  // seed, the timing of the reads decides which octets are hit.
  std::mt19937_64 rng{42};
  uint64_t damaged = 0;

  void carry(int from, int to) {
    char buf[4096];
    const ssize_t got = ::read(from, buf, sizeof buf);
    if (got <= 0) return;
    std::uniform_real_distribution<double> u(0, 1);
    std::string out;
    for (ssize_t i = 0; i < got; ++i) {
      char c = buf[i];
      // A dropped octet is spared the other two draws. One that is kept may be both flipped and
      // doubled: it then goes out twice in its flipped form and adds 2 to damaged.
      if (u(rng) < n.drop) {
        ++damaged;
        continue;
      }
      if (u(rng) < n.flip) {
        c = static_cast<char>(c ^ (1 << (rng() % 8)));
        ++damaged;
      }
      out += c;
      if (u(rng) < n.dup) {
        out += c;
        ++damaged;
      }
    }
    zorv_test::write_all(to, out);
  }
};

// Runs both ends until they have exited or the time is up (then kills them).
void run_both(end_proc& x, end_proc& y, relay* r, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  end_proc* ends[2] = {&x, &y};
  while (!(x.done() && y.done()) && std::chrono::steady_clock::now() < deadline) {
    // Rebuilt each turn with fixed places: x has 0 to 2, y 3 to 5, the relay 6 and 7. Closed pipes
    // are still pushed to hold their place; poll passes over a negative descriptor and sets its
    // revents to 0.
    std::vector<pollfd> fds;
    for (end_proc* e : ends) {
      fds.push_back({e->out.read, POLLIN, 0});
      fds.push_back({e->err.read, POLLIN, 0});
      fds.push_back({e->in.write, POLLOUT, 0});
    }
    if (r) {
      fds.push_back({r->a, POLLIN, 0});
      fds.push_back({r->b, POLLIN, 0});
    }
    // The 20 ms limit brings the loop back to its done() and deadline checks when no descriptor
    // stirs; a process ending is not itself something poll waits for.
    poll(fds.data(), fds.size(), 20);
    for (int i = 0; i < 2; ++i) {
      end_proc& e = *ends[i];
      // Tests for any event, not POLLIN alone: a pipe whose writer has gone may report just
      // POLLHUP, and it takes a read to find the end and close it.
      if (e.out.read >= 0 && fds[3 * i].revents != 0 && !drain(e.out.read, e.got)) e.out.close_read();
      if (e.err.read >= 0 && fds[3 * i + 1].revents != 0 && !drain(e.err.read, e.messages)) e.err.close_read();
      if (e.in.write >= 0 && fds[3 * i + 2].revents != 0) {
        const ssize_t n = ::write(e.in.write, e.input.data() + e.fed, std::min<size_t>(e.input.size() - e.fed, 4096));
        if (n > 0) e.fed += static_cast<size_t>(n);
        // Closing tells the child that its input is over. A full pipe (EAGAIN) is tried again
        // later; any other error, such as a reader that has gone, gives up on the rest.
        if (e.fed == e.input.size() || (n < 0 && errno != EAGAIN)) e.in.close_write();
      }
    }
    if (r) {
      if (fds[6].revents & POLLIN) r->carry(r->a, r->b);
      if (fds[7].revents & POLLIN) r->carry(r->b, r->a);
    }
  }
  for (end_proc* e : ends) {
    // Calls done() once more, as an end may have exited since the loop's last look. ADD_FAILURE
    // marks the test failed without leaving it, so the pipes are still emptied below.
    if (!e->done()) {
      kill(e->proc->pid(), SIGKILL);
      e->wstatus = e->proc->wait();
      ADD_FAILURE() << "an end did not finish in time; its messages: " << e->messages;
    }
    while (e->out.read >= 0 && drain(e->out.read, e->got)) {
    }
    while (e->err.read >= 0 && drain(e->err.read, e->messages)) {
    }
  }
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ZorvLink, RefusesAnIncompleteOrContradictoryCommandLine) {
  struct row {
    std::vector<std::string> args;
    const char* said;
  };
  const row rows[] = {
      {{"link"}, "say where the far end is"},
      {{"link", "--listen", "1", "--connect", "h:1"}, "excludes"},
      {{"link", "--serial", "/dev/null", "--baud", "12345"}, "--baud 12345 is not a rate"},
      {{"link", "--serial", "/dev/null"}, "not a serial port"},
      {{"link", "--fd", "x,1"}, "is not a descriptor"},
      {{"link", "--connect", "127.0.0.1:1", "--check", "md5"}, "--check"},
      {{"link", "--connect", "127.0.0.1:1", "--prime", "missing.txt"}, "missing.txt"},
  };
  temp_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.back());
    const zorv_test::process_result p = zorv_test::run_zorv(r.args, dir.path);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find(r.said), std::string::npos) << p.err;
  }
}

TEST(ZorvLink, CarriesBothDirectionsOverTcp) {
  const std::string text = zorv_test::as_string(zorv_test::text_like(300 * 1024, 3));
  for (const char* check : {"--check=none", "--check=crc32", "--check=crc16"}) {
    SCOPED_TRACE(check);
    temp_dir dir;
    const std::string port = free_port();
    end_proc server, client;
    server.start({"link", "--listen", "127.0.0.1:" + port, check}, dir, telemetry(2000, 1));
    client.start({"link", "--connect", "127.0.0.1:" + port, check}, dir, text);
    run_both(server, client, nullptr, 60s);
    EXPECT_EQ(server.status(), 0) << server.messages;
    EXPECT_EQ(client.status(), 0) << client.messages;
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not hundreds of
    // kilobytes of text.
    EXPECT_TRUE(client.got == server.input) << client.got.size() << " of " << server.input.size();
    EXPECT_TRUE(server.got == client.input) << server.got.size() << " of " << client.input.size();
  }
}

TEST(ZorvLink, CarriesBothDirectionsOverDescriptorsGiven) {
  for (const char* check : {"--check=none", "--check=crc32"}) {
    SCOPED_TRACE(check);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);  // inherited by both ends
    temp_dir dir;
    end_proc x, y;
    const std::string fx = std::to_string(sv[0]), fy = std::to_string(sv[1]);
    x.start({"link", "--fd", fx + "," + fx, check}, dir, telemetry(300, 5));
    y.start({"link", "--fd", fy, check}, dir, telemetry(200, 6));
    // Closed only after both starts, since the children come by the sockets through inheritance.
    close(sv[0]);
    close(sv[1]);
    run_both(x, y, nullptr, 60s);
    EXPECT_EQ(x.status(), 0) << x.messages;
    EXPECT_EQ(y.status(), 0) << y.messages;
    EXPECT_EQ(y.got, x.input);
    EXPECT_EQ(x.got, y.input);
  }
}

// Two serial ports, each a pseudo-terminal, joined by the relay.
struct serial_pair {
  zorv_test::pseudo_terminal a, b;
  // ptsname may return the same static buffer at each call, so each name is copied into a string
  // at once. The terminals are declared first because members are initialised in that order.
  std::string path_a = ptsname(a.master), path_b = ptsname(b.master);
};

TEST(ZorvLink, SerialLineThatDamagesOctetsDeliversExactly) {
  struct row {
    const char* name;
    noise n;
  };
  const row rows[] = {
      {"clean", {}},
      {"bit flips 1e-3", {1e-3, 0, 0}},
      {"dropped octets 1e-3", {0, 1e-3, 0}},
      {"doubled octets 1e-3", {0, 0, 1e-3}},
      {"all three 5e-4 each", {5e-4, 5e-4, 5e-4}},
  };
  const std::string text = zorv_test::as_string(zorv_test::text_like(60 * 1024, 4));
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    serial_pair ports;
    relay line{ports.a.master, ports.b.master, r.n};
    end_proc x, y;
    x.start({"link", "--serial", ports.path_a, "--baud", "115200", "-v"}, dir, telemetry(600, 2));
    y.start({"link", "--serial", ports.path_b, "--baud", "115200", "-v"}, dir, text);
    run_both(x, y, &line, 120s);
    EXPECT_EQ(x.status(), 0) << x.messages;
    EXPECT_EQ(y.status(), 0) << y.messages;
    EXPECT_TRUE(y.got == x.input) << y.got.size() << " of " << x.input.size();
    EXPECT_TRUE(x.got == y.input) << x.got.size() << " of " << y.input.size();
    // A row that damaged nothing has no faults to report. Otherwise one end at least must not
    // report zero; the space before the 0 keeps "10 faults recovered" from matching.
    if (line.damaged > 0) {
      EXPECT_TRUE(x.messages.find(" 0 faults recovered") == std::string::npos ||
                  y.messages.find(" 0 faults recovered") == std::string::npos)
          << x.messages << y.messages;
    }
  }
}

TEST(ZorvLink, SerialPortSettingsAreRestored) {
  serial_pair ports;
  termios before{};
  ASSERT_EQ(tcgetattr(ports.a.terminal, &before), 0);
  temp_dir dir;
  relay line{ports.a.master, ports.b.master, {}};
  end_proc x, y;
  // Only this end's port is examined. It is given flow control as well as a rate, so c_cflag is
  // among the fields put to the test.
  x.start({"link", "--serial", ports.path_a, "--baud", "9600", "--flow", "rtscts"}, dir, "a\n");
  y.start({"link", "--serial", ports.path_b, "--baud", "9600"}, dir, "b\n");
  run_both(x, y, &line, 60s);
  EXPECT_EQ(x.status(), 0) << x.messages;
  termios after{};
  ASSERT_EQ(tcgetattr(ports.a.terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST(ZorvLink, MismatchedEndsRefuseWithOneMessageEach) {
  temp_dir dir;
  zorv_test::write_file(dir / "prime.txt", telemetry(10, 9));
  zorv_test::write_file(dir / "other.txt", telemetry(10, 8));
  struct row {
    const char* name;
    std::vector<std::string> here, there;
    const char* said;
  };
  // The options in here go to the server, those in there to the client. The wording of said is as
  // the server sees it, so the client's messages are searched only for the general refusal.
  const row rows[] = {
      {"dictionary size", {}, {"--dict-size", "1024"}, "--dict-size 2048 here, 1024 there"},
      {"longest string", {}, {"--max-string", "31"}, "--max-string 32 here, 31 there"},
      {"check", {"--check=crc32"}, {}, "check --check=crc32 here, --check=none there"},
      {"prime at one end only", {"--prime", "prime.txt"}, {}, "--prime"},
      {"different primes", {"--prime", "prime.txt"}, {"--prime", "other.txt"}, "--prime"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string port = free_port();
    end_proc server, client;
    server.start(with({"link", "--listen", "127.0.0.1:" + port}, r.here), dir, telemetry(50, 1));
    client.start(with({"link", "--connect", "127.0.0.1:" + port}, r.there), dir, telemetry(50, 2));
    run_both(server, client, nullptr, 30s);
    EXPECT_EQ(server.status(), 1);
    EXPECT_EQ(client.status(), 1);
    EXPECT_NE(server.messages.find(r.said), std::string::npos) << server.messages;
    EXPECT_NE(client.messages.find("does not match"), std::string::npos) << client.messages;
    // Both ends have input waiting, so empty output shows that the mismatch is found before any
    // content is delivered.
    EXPECT_EQ(server.got, "");
    EXPECT_EQ(client.got, "");
  }
}

TEST(ZorvLink, SamePrimeAtBothEndsLinks) {
  temp_dir dir;
  zorv_test::write_file(dir / "prime.txt", telemetry(40, 9));
  const std::string port = free_port();
  end_proc server, client;
  server.start({"link", "--listen", "127.0.0.1:" + port, "--prime", "prime.txt", "--check=crc32"}, dir, telemetry(50, 1));
  client.start({"link", "--connect", "127.0.0.1:" + port, "--prime", "prime.txt", "--check=crc32"}, dir, telemetry(50, 2));
  run_both(server, client, nullptr, 30s);
  EXPECT_EQ(server.status(), 0) << server.messages;
  EXPECT_EQ(client.status(), 0) << client.messages;
  EXPECT_EQ(server.got, client.input);
  EXPECT_EQ(client.got, server.input);
}

// A shell at the far end, driven from a terminal here, as a user would: the
// far shell gets this terminal's window, SIGUSR1 reports, and the link ends
// from either side with no hang: the shell's exit, or ctrl-] typed here.
TEST(ZorvLink, AShellSessionFromATerminalEndsCleanlyFromEitherSide) {
  struct row {
    const char* name;
    const char* check;
    const char* ending;  // typed to end the session
  };
  // Enter on a terminal sends \r, not \n. ctrl-] is 0x1D: the code of ], 0x5D, with only its low
  // five bits kept.
  const row rows[] = {
      {"exit, no check", "--check=none", "exit\r"},
      {"exit, crc32", "--check=crc32", "exit\r"},
      {"ctrl-] here, crc32", "--check=crc32", "\x1d"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    const std::string port = free_port();
    end_proc server;
    server.start({"link", "--listen", "127.0.0.1:" + port, r.check, "--", "sh"}, dir, "");
    zorv_test::pseudo_terminal user;
    // Set before the client starts, so the size is there from its first look. stty prints rows
    // before columns, hence 31 97 below.
    set_window(user.terminal, 31, 97);
    pipe_pair err;
    child_process client(zorv_test::ZORV, {"link", "--connect", "127.0.0.1:" + port, r.check}, dir.path,
                         {user.terminal, user.terminal, err.write});
    err.close_write();
    std::string screen;
    // The terminal may echo what is typed, and the typed text holds neither 31 97 nor linked-42:
    // finding them shows that the far shell ran the line. The echo command runs first, so its
    // output is on the screen by the time 31 97 arrives.
    zorv_test::write_all(user.master, "echo linked-$((6*7)); stty size\r");
    EXPECT_TRUE(zorv_test::read_until(user.master, screen, "31 97", 20s)) << screen;
    EXPECT_NE(screen.find("linked-42"), std::string::npos) << screen;
    kill(client.pid(), SIGUSR1);
    std::string messages;
    EXPECT_TRUE(zorv_test::read_until(err.read, messages, " flushes", 20s)) << messages;
    zorv_test::write_all(user.master, r.ending);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int wstatus = -1;
    while (!has_ended(client, wstatus) && std::chrono::steady_clock::now() < deadline) {
      // The text is not expected to appear; the call serves to read the screen for up to 50 ms, so
      // that the client is not held up by a full terminal while it is ending.
      zorv_test::read_until(user.master, screen, "\n never", 50ms);
    }
    ASSERT_GE(wstatus, 0) << "the client did not end; screen: " << screen;
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << zorv_test::read_to_end(err.read);
    // run_both needs two ends. This one is only asked for its version and fills the second place,
    // leaving the server as the one that is waited for.
    end_proc idle;
    idle.start({"--version"}, dir, "");
    run_both(server, idle, nullptr, 20s);
    EXPECT_EQ(server.status(), 0) << server.messages;
    // The terminal was put back as it was found: cooked, echoing.
    termios t{};
    ASSERT_EQ(tcgetattr(user.terminal, &t), 0);
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
  }
}

}  // namespace
