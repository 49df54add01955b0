// Running zorv as a process with data on its standard input, and keeping a
// process running while a test talks to it through pipes or a
// pseudo-terminal (the live-link tests).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"

namespace zorv_test {

// The zorv program of this build.
inline const std::string ZORV = ZORV_BIN;

// Where a child's standard streams go. -1 leaves the parent's own.
struct child_fds {
  int in = -1, out = -1, err = -1;
};

// A running process; the destructor kills and reaps it if the test did not.
class child_process {
 public:
  child_process(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& cwd, child_fds fds) {
    std::vector<std::string> texts = program_start(program);
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    const std::string dir = cwd.string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      setsid();  // its own session: a pseudo-terminal given as its input becomes its terminal
      if ((fds.in >= 0 && dup2(fds.in, 0) < 0) || (fds.out >= 0 && dup2(fds.out, 1) < 0) ||
          (fds.err >= 0 && dup2(fds.err, 2) < 0) || chdir(dir.c_str()) != 0) {
        _exit(127);
      }
      // The tests ignore SIGPIPE for themselves; the program gets the default.
      signal(SIGPIPE, SIG_DFL);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~child_process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the end; the raw wait status.
  int wait() {
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    pid_ = -1;
    return wstatus;
  }

 private:
  pid_t pid_ = -1;
};

// True when the process has a file open in `dir` (named, hidden or not yet
// named at all) that holds some octets: its output is being written.
inline bool writing_into(pid_t pid, const std::filesystem::path& dir) {
  std::error_code ec;
  const std::string folder = std::filesystem::canonical(dir, ec).string() + "/";
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string opened = std::filesystem::read_symlink(fd.path(), ec).string();
    struct stat st;
    if (!ec && opened.rfind(folder, 0) == 0 && stat(fd.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size > 0) {
      return true;
    }
  }
  return false;
}

// A pipe whose ends close with it.
struct pipe_pair {
  int read = -1, write = -1;
  pipe_pair() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = fds[0];
    write = fds[1];
  }
  ~pipe_pair() {
    close_read();
    close_write();
  }
  pipe_pair(const pipe_pair&) = delete;
  pipe_pair& operator=(const pipe_pair&) = delete;
  void close_read() {
    if (read >= 0) close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) close(write);
    write = -1;
  }
};

inline void write_all(int fd, const std::string& data) {
  size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write failed");
    at += static_cast<size_t>(n);
  }
}

// Reads from fd into `got` until `until` is in it, the stream ends, or the
// timeout passes. True when `until` arrived.
inline bool read_until(int fd, std::string& got, const std::string& until,
                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (got.find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Everything left on fd until it ends.
inline std::string read_to_end(int fd) {
  std::string got;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Runs zorv with `input` on its standard input and waits for it.
inline process_result run_zorv(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                               const std::string& input = "") {
  signal(SIGPIPE, SIG_IGN);  // a program that stops reading early is no reason for the test to die
  pipe_pair in, out, err;
  child_process child(ZORV, args, cwd, {in.read, out.write, err.write});
  in.close_read();
  out.close_write();
  err.close_write();
  process_result r;
  // Input and output at once, so that neither side waits on a full pipe:
  // the input end does not block, so a write takes only what fits.
  size_t fed = 0;
  fcntl(in.write, F_SETFL, O_NONBLOCK);
  if (input.empty()) in.close_write();
  pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  char buf[1 << 16];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    fds[2].fd = in.write;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
    if (in.write >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(in.write, input.data() + fed, std::min<size_t>(input.size() - fed, 1 << 16));
      if (n > 0) fed += static_cast<size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) fed = input.size();  // the program stopped reading
      if (fed == input.size()) in.close_write();
    }
  }
  const int wstatus = child.wait();
  if (WIFEXITED(wstatus)) {
    r.exited = true;
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
  return r;
}

// A pseudo-terminal: the test holds the master side, the program gets the
// terminal side.
struct pseudo_terminal {
  int master = -1, terminal = -1;
  pseudo_terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) throw std::runtime_error("cannot open the terminal side");
  }
  ~pseudo_terminal() {
    if (terminal >= 0) close(terminal);
    if (master >= 0) close(master);
  }
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;
};

}  // namespace zorv_test
