#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zorv_cli {
namespace {

// The temporary file the signal handler removes: a fixed buffer, since the
// handler may use nothing that allocates, and a lock-free flag, since the
// signal may arrive on any thread.
char pending_temp[4096];
std::atomic<bool> pending_temp_set{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void remember_temp(const std::string& path) {
  pending_temp_set = false;
  if (path.size() >= sizeof pending_temp) return;
  std::memcpy(pending_temp, path.c_str(), path.size() + 1);
  pending_temp_set = true;
}

void forget_temp() { pending_temp_set = false; }

extern "C" void on_fatal_signal(int sig) {
  if (pending_temp_set) unlink(pending_temp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::runtime_error error_with_reason(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renames temp to target; without force a target that appeared meanwhile is
// not replaced either (where the file system cannot promise that, it is
// checked just before).
bool put_in_place(const std::string& temp, const std::string& target, bool force) {
  if (force) return rename(temp.c_str(), target.c_str()) == 0;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace

input_file::~input_file() {
  if (fd >= 0 && !is_stdin) close(fd);
}

void open_input(input_file& in, const std::string& name) {
  if (name == "-") {
    in.fd = STDIN_FILENO;
    in.is_stdin = true;
  } else {
    in.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) throw std::runtime_error(std::strerror(errno));
  }
  if (fstat(in.fd, &in.st) != 0) throw std::runtime_error(std::strerror(errno));
  if (S_ISDIR(in.st.st_mode)) throw std::runtime_error("is a directory");
}

output_file::output_file(const std::string& target, bool force, const input_file& in)
    : target_(target), force_(force) {
  if (target == "-") {
    fd_ = STDOUT_FILENO;
    struct stat out_st;
    // `zorv -c f >> f` would read its own output without end.
    if (fstat(fd_, &out_st) == 0 && S_ISREG(out_st.st_mode) && same_file(out_st, in.st)) {
      throw std::runtime_error("standard output is the input file");
    }
    return;
  }
  struct stat out_st;
  if (stat(target.c_str(), &out_st) == 0) {
    if (same_file(out_st, in.st)) throw std::runtime_error(target + " is the input file");
    if (S_ISDIR(out_st.st_mode)) throw std::runtime_error(target + " is a directory");
    if (!S_ISREG(out_st.st_mode)) {
      // A device or a FIFO: written in place, as the shell would.
      fd_ = open(target.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) throw error_with_reason("cannot open " + target);
      owns_fd_ = true;
      return;
    }
    if (!force) throw std::runtime_error(target + " already exists; use -f to overwrite it");
    // Through a symbolic link the file it names is replaced, not the link.
    if (char* real = realpath(target.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  std::string temp = folder_of(target_) + "." + base_of(target_) + ".XXXXXX";
  fd_ = mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) throw error_with_reason("cannot create a file beside " + target_);
  owns_fd_ = true;
  temp_ = temp;
  remember_temp(temp_);
}

output_file::~output_file() {
  if (owns_fd_) close(fd_);
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    forget_temp();
  }
}

bool output_file::is_terminal() const { return isatty(fd_) == 1; }

void output_file::commit(const input_file& in) {
  if (temp_.empty()) {
    if (owns_fd_) {
      owns_fd_ = false;
      if (close(fd_) != 0) throw error_with_reason("cannot write " + target_);
    }
    return;
  }
  if (in.is_stdin) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  } else {
    fchmod(fd_, in.st.st_mode & 0777);
    const timespec times[2] = {in.st.st_atim, in.st.st_mtim};
    futimens(fd_, times);
  }
  owns_fd_ = false;
  if (close(fd_) != 0) throw error_with_reason("cannot write " + target_);
  // Without -f a file that appeared meanwhile is not replaced either.
  if (!put_in_place(temp_, target_, force_)) throw error_with_reason("cannot rename to " + target_);
  temp_.clear();
  forget_temp();
}

void install_signal_handlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_fatal_signal);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace zorv_cli
