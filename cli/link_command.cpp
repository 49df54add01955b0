/*
 * Runs one end of a live link in a single thread around poll. Octets read from the far side or the
 * local side go into the link_end, whose protocol functions leave their results in two queues,
 * wire for the far side and local_out for this one, and the loop writes those out as the
 * descriptors take them. Signals come in as octets on a pipe, so they are handled between reads
 * like other input. run_link sets all this up before the loop starts, and afterwards puts
 * terminals back and ends the command, also when the setup throws.
 */
#include "cli/link_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <variant>

#include "cli/link_setup.h"
#include "link/protocol.h"

namespace zorv_cli {
namespace {

using zorv_link::check_kind;
using zorv_link::link_end;

// What the command line asked for. Of serial, listen, connect and fds just one is filled once
// parsing has succeeded, and open_far picks the kind of link by which one that is.
struct link_settings {
  std::string serial, listen, connect, fds;
  long baud = 115200;
  flow_control flow = flow_control::none;
  std::string check;  // empty: crc32 on a serial port, none elsewhere
  std::string prime_file;
  zorv::params p;
  bool zorv4_rule = false;
  int verbosity = 1;
  std::vector<std::string> command;
};

// The octet that ends the link from a local terminal (ctrl-]), as telnet's.
constexpr uint8_t END_KEY = 0x1D;
constexpr size_t READ_BLOCK = 1 << 16;
// What a blocking descriptor takes after POLLOUT without blocking.
constexpr size_t SAFE_WRITE = 4096;

// Read end and write end of the pipe that carries signal numbers from the handler to the loop. It
// is global because a signal handler gets no argument of ours.
int signal_pipe[2] = {-1, -1};

// Does no more than write, which is allowed inside a handler. errno is put back because the signal
// may land between a failed call and the test of its errno.
void on_signal(int sig) {
  const int saved = errno;
  const char c = static_cast<char>(sig);
  (void)!write(signal_pipe[1], &c, 1);
  errno = saved;
}

void catch_signals() {
  // The pipe comes before the handlers, which write to it. It does not block, so a full pipe loses
  // a signal instead of hanging the handler, and it closes on exec, so a command does not inherit
  // it.
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw link_setup_error("no pipe for signals");
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGUSR1, SIGWINCH, SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // With SIGPIPE ignored, a write to a reader that has gone returns EPIPE and the loop can end in
  // order.
  signal(SIGPIPE, SIG_IGN);
}

// Taken from the steady clock, so that setting the system's time does not stretch or cut short the
// link's timers.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An empty name means no priming and gives an empty vector; a file that cannot be opened stops the
// setup.
std::vector<uint8_t> read_prime(const std::string& name) {
  if (name.empty()) return {};
  std::ifstream in(name, std::ios::binary);
  if (!in) throw link_setup_error("--prime " + name + ": " + std::strerror(errno));
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives 0 when nothing has been counted yet, so statistics asked for early do not divide by zero.
double ratio(uint64_t a, uint64_t b) { return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b); }

// Messages go to standard error; on a raw terminal a line needs its "\r".
struct reporter {
  bool raw_terminal = false;
  void say(const std::string& text) const {
    const std::string line = "zorv: link: " + text + (raw_terminal ? "\r\n" : "\n");
    (void)!write(STDERR_FILENO, line.data(), line.size());
  }
  void stats(const link_end& e) const {
    const zorv_link::link_stats& s = e.stats;
    char text[320];
    std::snprintf(text, sizeof text,
                  "sent %llu octets as %llu (ratio %.3f), received %llu as %llu (ratio %.3f), "
                  "%llu flushes, %llu faults recovered here, %llu restarts for the far end",
                  static_cast<unsigned long long>(s.local_in), static_cast<unsigned long long>(s.wire_out),
                  ratio(s.local_in, s.wire_out), static_cast<unsigned long long>(s.local_out),
                  static_cast<unsigned long long>(s.wire_in), ratio(s.local_out, s.wire_in),
                  static_cast<unsigned long long>(s.flushes), static_cast<unsigned long long>(s.damaged),
                  static_cast<unsigned long long>(s.restarts));
    say(text);
  }
};

// Writes the front of buf to fd as far as it goes now; false on a failure.
bool write_some(int fd, std::vector<uint8_t>& buf, bool nonblocking, uint64_t* counted) {
  // Only what the descriptor took leaves buf, so the rest stays in order for the next round.
  // EAGAIN and EINTR count as success with nothing written; after false, errno still tells the
  // caller why.
  if (buf.empty()) return true;
  const size_t n = nonblocking ? buf.size() : std::min(buf.size(), SAFE_WRITE);
  const ssize_t w = ::write(fd, buf.data(), n);
  if (w < 0) return errno == EAGAIN || errno == EINTR;
  if (counted) *counted += static_cast<uint64_t>(w);
  buf.erase(buf.begin(), buf.begin() + w);
  return true;
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Octets the far side still holds for sending (a serial port's queue, a
// socket's unsent data); 0 when it cannot say.
int queued_out(int fd) {
  int n = 0;
  return ioctl(fd, TIOCOUTQ, &n) == 0 ? n : 0;
}

// The octet that ends the input of a terminal in canonical mode (ctrl-D).
uint8_t eof_char(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && t.c_cc[VEOF] != 0 ? t.c_cc[VEOF] : 4;
}

// The state of one run. The three flags for ends are separate because each direction can finish
// while the other still carries data: local_eof and far_eof stop the reading on their side, and
// wire_closed stops the writing to the far side.
struct link_run {
  link_settings set;
  far_side far;
  local_side local;
  link_end end;
  reporter out;
  bool local_eof = false, far_eof = false, wire_closed = false;
  bool told_far_end = false;
  bool local_nonblocking = false;

  void read_far(int64_t now) {
    uint8_t buf[READ_BLOCK];
    const ssize_t n = ::read(far.in, buf, sizeof buf);
    if (n > 0) {
      zorv_link::link_take_wire(end, std::span(buf, static_cast<size_t>(n)), now);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // Both an end of input and a hard error close this direction for good. Without far_eof the
      // loop would go on polling a descriptor that is ready at once each time, and spin.
      far_eof = true;
      zorv_link::link_wire_ended(end, now);
    }
  }

  void read_local(int64_t now) {
    uint8_t buf[READ_BLOCK];
    const ssize_t n = ::read(local.in, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {  // the end, or EIO once the command on the terminal has gone
      local_eof = true;
      zorv_link::link_end_local(end, now);
      return;
    }
    std::span<const uint8_t> got(buf, static_cast<size_t>(n));
    // Saved settings mean that a user's terminal is in raw mode, where ctrl-C and ctrl-D are plain
    // data for the far end, so a key of our own has to end the link. Input from files and commands
    // may hold this octet and is not searched.
    if (local.saved) {
      const auto key = std::find(got.begin(), got.end(), END_KEY);
      if (key != got.end()) {
        // What was typed before the key is still sent, and what follows it is dropped: "ls",
        // END_KEY, "x" sends "ls" and then ends the local side.
        zorv_link::link_take_local(end, got.first(static_cast<size_t>(key - got.begin())), now);
        local_eof = true;
        zorv_link::link_end_local(end, now);
        return;
      }
    }
    zorv_link::link_take_local(end, got, now);
  }

  void on_signals(bool& stop) {
    char sigs[16];
    const ssize_t n = ::read(signal_pipe[0], sigs, sizeof sigs);
    // When read fails, n is -1 and the loop body does not run. More than 16 waiting signals stay
    // in the pipe, which then wakes the next poll.
    for (ssize_t i = 0; i < n; ++i) {
      if (sigs[i] == SIGUSR1) {
        out.stats(end);
      } else if (sigs[i] == SIGWINCH) {
        unsigned rows = 0, cols = 0;
        window_of(STDIN_FILENO, rows, cols);
        zorv_link::link_send_window(end, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols));
      } else {
        stop = true;
      }
    }
  }

  // After the last read: a flush once no more local input is ready and the
  // line has sent what it held, so a slow line joins what came meanwhile.
  bool flush_due() {
    if (!end.tx_unflushed || end.local_ended) return false;
    // Input that waits for room in the window is not read now: no reason to wait for it.
    if (!local_eof && zorv_link::link_wants_local(end) && readable_now(local.in)) return false;
    // A serial port's driver can hold much that has left end.wire, so its queue must be empty too.
    // Flushing earlier would cut the text into more and smaller pieces without getting it there
    // sooner.
    return end.wire.empty() && (!far.serial || queued_out(far.out) == 0);
  }

  int poll_timeout(int64_t now) {
    int t = zorv_link::link_next_timer(end, now);
    if (end.tx_unflushed && !end.local_ended) {
      // Waiting for the line: look again after about one character time.
      const int char_ms = far.baud > 0 ? static_cast<int>(std::max(1L, 10 * 1000 / far.baud)) : 1;
      // A negative t means that no timer is running, and min would choose it over the short wait.
      t = t < 0 ? char_ms : std::min(t, char_ms);
    }
    return t;
  }

  // Tells the far end that no more is coming while its own data can still be read. A socket is
  // shut for writing only, and a separate output descriptor is closed. One descriptor for both
  // ways that is no socket stays open, since closing it would end the reading too.
  void close_far_for_writing() {
    if (far.socket) {
      shutdown(far.out, SHUT_WR);
    } else if (far.out != far.in) {
      close(far.out);
      far.out = -1;
    }
    wire_closed = true;
  }

  void apply_far_window() {
    end.window_changed = false;
    // Only a command's pseudo-terminal is resized. Zero rows or columns stand for an unknown size
    // and leave it as it is.
    if (local.child > 0 && end.peer && end.peer->rows != 0 && end.peer->cols != 0) {
      set_window(local.in, end.peer->rows, end.peer->cols);
    }
  }

  // The loop; returns the exit status.
  int loop() {
    bool stop = false;
    int64_t drain_until = -1;  // after a failure: the far end still gets our handshake
    for (;;) {
      int64_t now = now_ms();
      if (end.window_changed) apply_far_window();
      if (end.rx_ended && !told_far_end) {
        told_far_end = true;
        if (set.verbosity > 0) {
          out.say(end.end_with_far || end.local_ended ? "the far end has ended the link"
                                   : "the far end has sent all it had; this end goes on to the end of its own");
        }
        // The command sees the end of its input, as at a terminal.
        if (local.child > 0) end.local_out.push_back(eof_char(local.in));
      }
      // Waits until the queue is empty, as octets still in it could not be sent after the close.
      if (end.close_wire && end.wire.empty() && !wire_closed) close_far_for_writing();
      const bool failed = end.phase == zorv_link::link_phase::failed;
      // Set once, at the first round that sees the failure, so the 500 ms run from there and later
      // rounds do not extend them.
      if (failed && drain_until < 0) drain_until = now + 500;
      const bool wire_out = !end.wire.empty() && far.out >= 0 && !wire_closed;
      if (failed && (!wire_out || now >= drain_until)) break;
      // A normal end waits for both queues, so the last octets reach the far end and the local
      // output before the descriptors go.
      if (!failed && zorv_link::link_done(end, now) && end.wire.empty() && end.local_out.empty()) break;
      // With the far side gone, what is left in end.wire has nowhere to go, so only the local
      // output is waited for.
      if (!failed && far_eof && end.ended_at >= 0 && end.local_out.empty()) break;
      if (stop) break;

      // Room for the five calls of add below. Each gives the index of its entry, or -1 stands for
      // a descriptor that is not watched this round. revents starts at 0, so a poll cut short by a
      // signal does not make one look ready.
      pollfd fds[5];
      int count = 0;
      const auto add = [&](int fd, short events) {
        fds[count] = {fd, events, 0};
        return count++;
      };
      const int sig_i = add(signal_pipe[0], POLLIN);
      const int far_in_i = !far_eof && !failed ? add(far.in, POLLIN) : -1;
      const int far_out_i = wire_out ? add(far.out, POLLOUT) : -1;
      // Local input is left unread while the link has no room for it. It then waits in the pipe or
      // terminal, which slows its writer instead of growing our memory.
      const int local_in_i = !local_eof && !failed && zorv_link::link_wants_local(end) ? add(local.in, POLLIN) : -1;
      const int local_out_i = !end.local_out.empty() ? add(local.out, POLLOUT) : -1;
      // After a failure the short wait makes sure the 500 ms limit is noticed soon, even if the
      // far side takes nothing.
      int timeout = failed ? 50 : poll_timeout(now);
      if (poll(fds, static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR) {
        out.say(std::string("poll: ") + std::strerror(errno));
        return 1;
      }
      now = now_ms();
      if (fds[sig_i].revents != 0) on_signals(stop);
      // Tested against 0 and not POLLIN, since a hang-up or error also needs the read that
      // discovers it.
      if (far_in_i >= 0 && fds[far_in_i].revents != 0) read_far(now);
      if (local_in_i >= 0 && fds[local_in_i].revents != 0) read_local(now);
      // Comes after both reads, so that a flush takes in what this round brought, and before the
      // writes, so that its octets can leave in this round.
      if (flush_due()) zorv_link::link_flush(end, now);
      zorv_link::link_tick(end, now);
      if (end.discard_queued) {
        // Drops what the serial driver has not sent yet. This must come before the write below, or
        // new octets would be thrown away with the old.
        if (far.serial) tcflush(far.out, TCOFLUSH);
        end.discard_queued = false;
      }
      // A descriptor of our own does not block, so what was made in this
      // round goes out at once, in one write.
      if ((far_out_i >= 0 && fds[far_out_i].revents != 0) || (far_out_i < 0 && far.nonblocking && !end.wire.empty())) {
        if (far.out >= 0 && !wire_closed && !write_some(far.out, end.wire, far.nonblocking, &end.stats.wire_out)) {
          far_eof = true;
          zorv_link::link_wire_ended(end, now);
        }
      }
      if (local_out_i >= 0 && fds[local_out_i].revents != 0) {
        if (!write_some(local.out, end.local_out, local_nonblocking, nullptr)) {
          out.say(std::string("cannot write the far end's data here: ") + std::strerror(errno));
          return 1;
        }
      }
    }
    if (end.phase == zorv_link::link_phase::failed) {
      out.say(end.error);
      if (set.verbosity > 1) out.stats(end);
      return 1;
    }
    if (set.verbosity > 1) out.stats(end);
    if (stop) {
      out.say("stopped by a signal");
      return 1;
    }
    return 0;
  }
};

// The check named with --check wins. Without one, a serial port gets crc32, as a line can damage
// octets, and the other kinds of link get none.
check_kind check_for(const link_settings& s) {
  if (s.check == "none") return check_kind::none;
  if (s.check == "crc16") return check_kind::crc16;
  if (s.check == "crc32") return check_kind::crc32;
  return s.serial.empty() ? check_kind::none : check_kind::crc32;
}

// The settings, or the exit status when the run ends here.
std::variant<link_settings, int> parse_link_options(int argc, char** argv) {
  link_settings s;
  CLI::App app{
      "zorv link: a live link, both directions at once, with this end's standard input and output\n"
      "(or a COMMAND on a pseudo-terminal) on one side and the far end on the other.",
      "zorv link"};
  app.set_help_flag("-h,--help", "Show this help and exit");
  auto* serial = app.add_option("--serial", s.serial, "The far end is on serial port DEV (raw 8N1)");
  app.add_option("--baud", s.baud, "Bits per second on the serial port (default 115200)");
  std::map<std::string, flow_control> flows{
      {"none", flow_control::none}, {"rtscts", flow_control::rtscts}, {"xonxoff", flow_control::xonxoff}};
  app.add_option("--flow", s.flow, "Flow control on the serial port: none (default), rtscts or xonxoff")
      ->transform(CLI::CheckedTransformer(flows, CLI::ignore_case));
  auto* listen = app.add_option("--listen", s.listen, "Wait for the far end on TCP [ADDR:]PORT");
  auto* connect = app.add_option("--connect", s.connect, "Connect to the far end at TCP HOST:PORT");
  auto* fds = app.add_option("--fd", s.fds, "The far end is on descriptors IN,OUT");
  serial->excludes(listen, connect, fds);
  listen->excludes(connect, fds);
  connect->excludes(fds);
  app.add_option("--check", s.check, "Units with a check: crc32 (default on a serial port), crc16, or none")
      ->check(CLI::IsMember({"none", "crc16", "crc32"}));
  app.add_option("--prime", s.prime_file, "Warm both dictionaries with the text of FILE (the same at both ends)");
  app.add_option("--dict-size", s.p.dict_size, "Dictionary entries, P1")->check(CLI::Range(512, 65535));
  app.add_option("--max-string", s.p.max_string_len, "Longest string, P2")->check(CLI::Range(6, 250));
  app.add_option("--char-bits", s.p.char_bits, "Bits per character, P3")->check(CLI::Range(1, 8));
  app.add_flag("--zorv4", s.zorv4_rule, "Escape character modulo 256 below 8 bits, as zorv4");
  int quiet = 0, verbose = 0;
  auto* q = app.add_flag("-q,--quiet", quiet, "No messages but errors");
  app.add_flag("-v,--verbose", verbose, "Octets each way, ratio, flushes and faults at the end (and on SIGUSR1)")
      ->excludes(q);
  app.add_option("command", s.command, "After --: a COMMAND to run on a pseudo-terminal as this end's side");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "zorv: link: %s\nTry 'zorv link --help' for more information.\n", e.what());
    return 1;
  }
  if (s.serial.empty() && s.listen.empty() && s.connect.empty() && s.fds.empty()) {
    std::fprintf(stderr, "zorv: link: say where the far end is: --serial DEV, --listen PORT, --connect HOST:PORT or --fd IN,OUT\n");
    return 1;
  }
  if (!s.serial.empty() && speed_for(s.baud) == 0) {
    std::fprintf(stderr, "zorv: link: --baud %ld is not a rate the port takes\n", s.baud);
    return 1;
  }
  // Gives 0 with -q, 1 by default and 2 with one -v. Errors are shown at each of these, the far
  // end's ending from 1, and the statistics at the end from 2.
  s.verbosity = quiet ? 0 : 1 + verbose;
  s.p.escape = s.zorv4_rule ? zorv::escape_rule::mod_256 : zorv::escape_rule::mod_alphabet;
  return s;
}

far_side open_far(const link_settings& s) {
  if (!s.serial.empty()) return open_serial(s.serial, s.baud, s.flow);
  if (!s.listen.empty()) return listen_tcp(s.listen);
  if (!s.connect.empty()) return connect_tcp(s.connect);
  return use_fds(s.fds);
}

}  // namespace

int run_link(int argc, char** argv) {
  auto parsed = parse_link_options(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  link_run run;
  run.set = std::get<link_settings>(parsed);
  int status = 1;
  try {
    catch_signals();
    // Read before the far side is opened, so a wrong file name shows at once and not after waiting
    // for a connection.
    const std::vector<uint8_t> prime = read_prime(run.set.prime_file);
    run.far = open_far(run.set);
    unsigned rows = 0, cols = 0;
    // Without a terminal the size stays 0 by 0, which the code treats as unknown.
    if (isatty(STDIN_FILENO) == 1) window_of(STDIN_FILENO, rows, cols);
    if (run.set.command.empty()) {
      run.local = use_stdio();
      run.out.raw_terminal = run.local.saved.has_value();
    } else {
      run.local = start_command(run.set.command, rows, cols);
      // start_command has made the pseudo-terminal non-blocking, so write_some may offer it the
      // whole queue at once.
      run.local_nonblocking = true;
    }
    zorv_link::link_config config;
    config.p = run.set.p;
    config.check = check_for(run.set);
    std::random_device seed;
    zorv_link::link_open(run.end, config, zorv_link::timing_for_baud(run.far.baud), prime, seed(),
                         static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), now_ms());
    // Only a user's terminal ends with the far end; a file or a command goes on to its own end.
    run.end.end_with_far = run.local.saved.has_value();
    status = run.loop();
  } catch (const link_setup_error& e) {
    run.out.say(e.what());
  } catch (const std::bad_alloc&) {
    run.out.say("out of memory");
  }
  // From here on the steps run after an error too. Each one tests whether its part was set up,
  // since an exception may have come before it.
  if (run.local.saved) restore_terminal(*run.local.saved);
  if (run.far.saved) {
    // Waits for the port to send what it holds, because the old settings could change the speed
    // under the last octets.
    tcdrain(run.far.out);
    restore_terminal(*run.far.saved);
  }
  if (run.local.child > 0) {
    // Closing our side hangs up the terminal, SIGHUP asks the command to go, and waitpid collects
    // it so that no zombie is left.
    close(run.local.in);
    kill(run.local.child, SIGHUP);
    waitpid(run.local.child, nullptr, 0);
  }
  return status;
}

}  // namespace zorv_cli
