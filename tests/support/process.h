// Running the built programs as processes, and the scratch folders and files
// that such tests need.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorv_test {

// True when this test program, and so the programs of the same build, were
// built with AddressSanitizer, which cannot start under a small address-space
// limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool built_with_asan = true;
#else
constexpr bool built_with_asan = false;
#endif
#else
constexpr bool built_with_asan = false;
#endif

// How one run of a program ended and what it printed.
struct process_result {
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
  bool exited = false;  // ended through exit; otherwise killed by a signal (or never ran)
  int status = -1;      // exit status, when exited
  int signal = 0;       // the signal that ended it, when not exited
};

// A run's end in words, for failure messages.
inline std::string describe_end(const process_result& r) {
  if (r.exited) return "exit status " + std::to_string(r.status);
  return "signal " + std::to_string(r.signal);
}

// The words that start a program of this build: in a cross build, the
// emulator's (its path first, then its options), then the program's path.
inline std::vector<std::string> program_start(const std::string& program) {
  std::vector<std::string> words;
#ifdef ZORV_TEST_EMULATOR
  const std::string emulator = ZORV_TEST_EMULATOR;
  for (size_t at = 0; at < emulator.size();) {
    const size_t end = std::min(emulator.find(' ', at), emulator.size());
    if (end != at) words.push_back(emulator.substr(at, end - at));
    at = end + 1;
  }
#endif
  words.push_back(program);
  return words;
}

namespace detail {

inline void drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[1 << 16];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// The argument vector of one run, made before the fork: after it, the child
// only makes system calls.
struct argument_vector {
  std::vector<std::string> texts;
  std::vector<char*> argv;

  argument_vector(const std::string& program, const std::vector<std::string>& args)
      : texts{program_start(program)} {
    texts.insert(texts.end(), args.begin(), args.end());
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
  }
};

inline void wait_for(pid_t pid, process_result& r) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(wstatus)) {
    r.exited = true;
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
}

}  // namespace detail

// Runs `program` with `args` in the folder `cwd`, standard input from
// /dev/null, and waits for it. A non-zero `limit` is set for `resource`
// (by default RLIMIT_AS, in bytes) in the child between fork and exec. The
// child starts with SIGPIPE at its default, whatever the test set for
// itself. A failed exec ends the child with status 127.
inline process_result run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd,
                                  uint64_t address_space_limit = 0, int resource = RLIMIT_AS) {
  detail::argument_vector a(program, args);
  const std::string dir = cwd.string();

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    if (address_space_limit != 0) {
      // rlim_t is 32 bits wide on some 32-bit hosts; the limits asked for fit.
      const rlim_t bytes = static_cast<rlim_t>(address_space_limit);
      const rlimit limit{bytes, bytes};
      if (setrlimit(resource, &limit) != 0) _exit(127);
    }
    signal(SIGPIPE, SIG_DFL);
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

// Runs `program` as run_process does, but with standard output and standard
// error on a pseudo-terminal in raw mode (so octets pass unchanged, line
// ends included), as a program started from a terminal sees it. Everything
// written to either lands in `out`.
inline process_result run_on_terminal(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd) {
  detail::argument_vector a(program, args);
  const std::string dir = cwd.string();
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string slave_name = ptsname(master);
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (slave < 0 || tcgetattr(slave, &raw) != 0) throw std::runtime_error("cannot open the terminal");
  cfmakeraw(&raw);
  if (tcsetattr(slave, TCSANOW, &raw) != 0) throw std::runtime_error("cannot set the terminal raw");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || setsid() < 0 || dup2(null_fd, 0) < 0 || dup2(slave, 1) < 0 ||
        dup2(slave, 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    signal(SIGPIPE, SIG_DFL);
    execv(a.argv[0], a.argv.data());
    _exit(127);
  }
  close(slave);
  process_result r;
  char buf[1 << 16];
  // Reading ends with EIO once the child and all it started have closed the terminal.
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  detail::wait_for(pid, r);
  return r;
}

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
struct temp_dir {
  std::filesystem::path path;

  temp_dir() {
    std::string name = (std::filesystem::temp_directory_path() / "zorv-test-XXXXXX").string();
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path = name;
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// The names in a folder, sorted.
inline std::vector<std::string> list_dir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zorv_test
