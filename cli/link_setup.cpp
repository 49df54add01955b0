/*
 * Opens the two sides of a link and hands each over as a small record of descriptors and traits.
 * The far side is a serial port, a TCP connection or descriptors already open; the local side is
 * standard input and output or a command on a pseudo-terminal. Failures throw link_setup_error
 * with a text for the user. Where terminal settings are changed, the old ones go into the record,
 * and the caller must pass them to restore_terminal at the end.
 */
#include "cli/link_setup.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace zorv_cli {
namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// HOST:PORT or PORT; the host is empty when not given. IPv6 hosts in brackets.
void split_host_port(const std::string& where, std::string& host, std::string& port) {
  // Splits at the last colon, as an IPv6 host has colons of its own: "[::1]:7000" gives host "::1"
  // and port "7000", while "7000" alone gives an empty host.
  const size_t colon = where.rfind(':');
  if (colon == std::string::npos) {
    host.clear();
    port = where;
  } else {
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) throw link_setup_error("no port in '" + where + "'");
}

// The caller frees the list. An empty host is passed as null, which getaddrinfo takes as every
// local address when passive, for listening, and as the loopback address otherwise.
addrinfo* resolve(const std::string& host, const std::string& port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) throw link_setup_error((host.empty() ? port : host + ":" + port) + ": " + gai_strerror(rc));
  return found;
}

// A connected TCP socket, without the delay that holds small segments back.
far_side tcp_far(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // accept does not set this flag by itself. Without it a command started later would inherit the
  // socket and keep the connection open after we close it.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  far_side f;
  f.in = f.out = fd;
  f.socket = true;
  f.nonblocking = true;
  return f;
}

int parse_fd(const std::string& text) {
  size_t used = 0;
  int fd = -1;
  try {
    fd = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Comparing lengths refuses trailing text, as in "3x", where used is 1 and the size 2. Empty
  // text passes that test with 0 and 0, but fd is still -1 and is refused here too.
  if (used != text.size() || fd < 0) throw link_setup_error("--fd: '" + text + "' is not a descriptor");
  if (fcntl(fd, F_GETFD) < 0) throw link_setup_error("--fd: descriptor " + text + " is not open");
  return fd;
}

}  // namespace

// Rates not in the list give 0, which callers take as unsupported.
speed_t speed_for(long baud) {
  switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 2000000: return B2000000;
    case 3000000: return B3000000;
    case 4000000: return B4000000;
    default: return 0;
  }
}

far_side open_serial(const std::string& device, long baud, flow_control flow) {
  const speed_t speed = speed_for(baud);
  if (speed == 0) throw link_setup_error("--baud " + std::to_string(baud) + " is not a rate the port takes");
  // Without O_NONBLOCK the open could wait for a carrier signal, and without O_NOCTTY the port
  // could become our controlling terminal.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw link_setup_error(system_error(device));
  far_side f;
  f.in = f.out = fd;
  f.serial = true;
  f.nonblocking = true;
  f.baud = baud;
  saved_terminal saved{fd, {}};
  if (tcgetattr(fd, &saved.settings) != 0) {
    close(fd);
    throw link_setup_error(device + ": not a serial port (" + std::strerror(errno) + ")");
  }
  termios t = saved.settings;
  cfmakeraw(&t);  // 8 bits, no parity, no echo, no line editing, no translation
  // Clears both kinds of flow control and the second stop bit first, so the result depends on the
  // options and not on how the port was left.
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a cable without them still works; CREAD turns the
  // receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (flow == flow_control::rtscts) t.c_cflag |= CRTSCTS;
  if (flow == flow_control::xonxoff) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    close(fd);
    throw link_setup_error(system_error(device + ": cannot set the line"));
  }
  // Stored only once the new settings are in place, so the caller restores nothing that was not
  // changed.
  f.saved = saved;
  return f;
}

far_side listen_tcp(const std::string& where) {
  std::string host, port;
  split_host_port(where, host, port);
  addrinfo* found = resolve(host, port, true);
  int listener = -1;
  // Takes the first address that can be both bound and listened on. errno is kept across close, so
  // the message gives the reason of the last failure.
  for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    listener = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (listener < 0) continue;
    const int one = 1;
    // Lets a new run bind the port while old connections on it are still timing out.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, a->ai_addr, a->ai_addrlen) != 0 || ::listen(listener, 1) != 0) {
      const int saved = errno;
      close(listener);
      listener = -1;
      errno = saved;
    }
  }
  freeaddrinfo(found);
  if (listener < 0) throw link_setup_error(system_error("--listen " + where));
  int fd;
  while ((fd = accept(listener, nullptr, nullptr)) < 0 && errno == EINTR) {
  }
  const int saved = errno;
  // One link has one far end, so the listener goes as soon as a connection is there.
  close(listener);
  errno = saved;
  if (fd < 0) throw link_setup_error(system_error("--listen " + where));
  return tcp_far(fd);
}

far_side connect_tcp(const std::string& where) {
  std::string host, port;
  split_host_port(where, host, port);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    addrinfo* found = resolve(host, port, false);
    int fd = -1;
    int why = 0;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
      fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        why = errno;
        close(fd);
        fd = -1;
      }
    }
    freeaddrinfo(found);
    if (fd >= 0) return tcp_far(fd);
    // A refused connection usually means that the far end is not listening yet, so it is tried
    // again every 100 ms for about 10 seconds, and the two ends can be started in either order.
    // Other failures end the attempt at once.
    if (why != ECONNREFUSED || std::chrono::steady_clock::now() > give_up) {
      errno = why;
      throw link_setup_error(system_error("--connect " + where));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

far_side use_fds(const std::string& given) {
  const size_t comma = given.find(',');
  far_side f;
  f.in = parse_fd(given.substr(0, comma));
  // A single number serves both ways: "5" gives 5 and 5, "3,4" reads from 3 and writes to 4.
  f.out = comma == std::string::npos ? f.in : parse_fd(given.substr(comma + 1));
  // A socket's end is told by shutting it for writing, as the descriptor may
  // be held elsewhere too; the descriptors are left blocking, as found.
  struct stat st{};
  f.socket = fstat(f.out, &st) == 0 && S_ISSOCK(st.st_mode);
  return f;
}

local_side start_command(const std::vector<std::string>& command, unsigned rows, unsigned cols) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw link_setup_error(system_error("no pseudo-terminal"));
  }
  const std::string name = ptsname(master);
  // Done before the fork, so the command finds the right size when it first asks.
  if (rows != 0 && cols != 0) set_window(master, rows, cols);
  // execvp wants pointers to writable text, ended by a null. They point into texts, which must not
  // change after this.
  std::vector<std::string> texts = command;
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw link_setup_error(system_error("fork"));
  if (pid == 0) {
    // The command's own session, with the terminal as its controlling one.
    setsid();
    // Opened after setsid, because only the leader of a session without a terminal can take this
    // one as its controlling terminal.
    const int term = open(name.c_str(), O_RDWR);
    if (term < 0) _exit(127);
    ioctl(term, TIOCSCTTY, 0);
    dup2(term, 0);
    dup2(term, 1);
    dup2(term, 2);
    if (term > 2) close(term);
    // An ignored signal stays ignored across exec, so the command would otherwise inherit our
    // setting for SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    const std::string msg = "zorv: link: " + command[0] + ": " + std::strerror(errno) + "\r\n";
    (void)!write(2, msg.data(), msg.size());
    // Reached only when execvp failed. _exit leaves out the exit handlers and buffered output
    // copied from the parent, and 127 is the shell's status for a command not found.
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  local_side l;
  l.in = l.out = master;
  l.child = pid;
  return l;
}

local_side use_stdio() {
  local_side l;
  saved_terminal saved{STDIN_FILENO, {}};
  if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved.settings) == 0) {
    termios t = saved.settings;
    cfmakeraw(&t);
    // saved is filled only when raw mode took hold. run_link also reads it as the sign that a user
    // sits at this end.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) l.saved = saved;
  }
  return l;
}

void restore_terminal(const saved_terminal& t) { tcsetattr(t.fd, TCSANOW, &t.settings); }

void window_of(int fd, unsigned& rows, unsigned& cols) {
  winsize w{};
  // Descriptors without a window size give 0 by 0.
  if (ioctl(fd, TIOCGWINSZ, &w) != 0) w = winsize{};
  rows = w.ws_row;
  cols = w.ws_col;
}

void set_window(int fd, unsigned rows, unsigned cols) {
  winsize w{};
  w.ws_row = static_cast<unsigned short>(rows);
  w.ws_col = static_cast<unsigned short>(cols);
  // When the size changes, the kernel sends SIGWINCH to the terminal's foreground processes, so
  // the command redraws without further help.
  ioctl(fd, TIOCSWINSZ, &w);
}

}  // namespace zorv_cli
