#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zorv_cli {
namespace {

// The hidden file the signal handler removes: a fixed buffer, since the
// handler may use nothing that allocates, and a lock-free flag, since the
// signal may arrive on any thread.
char pending_temp[4096];
std::atomic<bool> pending_temp_set{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// SIGPIPE's disposition when the program started.
bool sigpipe_ignored_at_start = false;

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

// A name for a hidden file beside target that is not likely to be taken.
std::string hidden_name(const std::string& target, unsigned attempt) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%06x",
                static_cast<unsigned>((static_cast<unsigned long long>(now) ^ getpid() * 2654435761u) + attempt) &
                    0xffffffu);
  return folder_of(target) + "." + base_of(target) + suffix;
}

void sync_folder_of(const std::string& path) {
  const std::string folder = folder_of(path);
  const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw error_with_reason("cannot open the folder of " + path);
  const int synced = fsync(dir);
  const int saved = errno;
  close(dir);
  errno = saved;
  if (synced != 0) throw error_with_reason("cannot write the folder of " + path);
}

std::string taken_text(const std::string& target) {
  return target + " appeared during the run and is not replaced; use -f to overwrite it";
}

}  // namespace

input_file::~input_file() {
  if (fd >= 0 && !is_stdin) close(fd);
}

void open_input(input_file& in, const std::string& name, bool allow_special) {
  if (name == "-") {
    in.fd = STDIN_FILENO;
    in.is_stdin = true;
  } else {
    // Not blocking: a FIFO with no writer is refused at once, not waited on.
    in.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in.fd < 0) throw std::runtime_error(std::strerror(errno));
  }
  if (fstat(in.fd, &in.st) != 0) throw std::runtime_error(std::strerror(errno));
  if (S_ISDIR(in.st.st_mode)) throw std::runtime_error("is a directory");
  if (in.is_stdin) return;
  if (!S_ISREG(in.st.st_mode) && !allow_special) {
    throw std::runtime_error("is not a regular file (a device, a FIFO or a socket); use -f to read it");
  }
  const int flags = fcntl(in.fd, F_GETFL);
  if (flags < 0 || fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw std::runtime_error(std::strerror(errno));
  }
}

output_file::output_file(const output_target& target, bool force, const input_file& in)
    : target_(target.path), force_(force) {
  if (target.to_stdout) {
    fd_ = STDOUT_FILENO;
    struct stat out_st;
    // `zorv -c f >> f` would read its own output without end.
    if (fstat(fd_, &out_st) == 0 && S_ISREG(out_st.st_mode) && same_file(out_st, in.st)) {
      throw std::runtime_error("standard output is the input file");
    }
    return;
  }
  struct stat link_st;
  if (lstat(target_.c_str(), &link_st) == 0) {
    struct stat out_st = link_st;
    const bool is_link = S_ISLNK(link_st.st_mode);
    const bool resolves = !is_link || stat(target_.c_str(), &out_st) == 0;
    if (resolves && same_file(out_st, in.st)) throw std::runtime_error(target_ + " is the input file");
    if (resolves && S_ISDIR(out_st.st_mode)) throw std::runtime_error(target_ + " is a directory");
    if (is_link && !force) {
      throw std::runtime_error(target_ + " is a symbolic link; use -f to write to what it names");
    }
    if (resolves && !S_ISREG(out_st.st_mode)) {
      if (target.derived && !force) {
        throw std::runtime_error(target_ + " is not a regular file (a device, a FIFO or a socket); "
                                 "use -f to write into it");
      }
      // A device or a FIFO: written in place, as the shell would.
      fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (force ? 0 : O_NOFOLLOW));
      if (fd_ < 0) throw error_with_reason("cannot open " + target_);
      owns_fd_ = true;
      struct stat opened;
      if (fstat(fd_, &opened) != 0 || S_ISREG(opened.st_mode)) {
        throw std::runtime_error(target_ + " changed while it was opened");
      }
      return;
    }
    if (!force) throw std::runtime_error(target_ + " already exists; use -f to overwrite it");
    // Through a symbolic link the file it names is replaced, not the link.
    if (char* real = is_link ? realpath(target_.c_str(), nullptr) : nullptr) {
      target_ = real;
      std::free(real);
    }
  }
  open_unnamed();
  if (fd_ < 0) open_hidden();
  made_here_ = true;
  owns_fd_ = true;
}

void output_file::open_unnamed() {
  // Naming it later goes through /proc/self/fd; without that, the hidden name.
  if (access("/proc/self/fd", X_OK) != 0) return;
  const std::string folder = folder_of(target_);
  fd_ = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  unnamed_ = fd_ >= 0;
}

void output_file::open_hidden() {
  std::string temp = folder_of(target_) + "." + base_of(target_) + ".XXXXXX";
  fd_ = mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) throw error_with_reason("cannot create a file beside " + target_);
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

// Gives the finished file the target's name. Without -f a file that appeared
// at the target during the run is never replaced: linking fails on an
// existing name, and so does a rename that is told not to replace.
void output_file::put_in_place(bool durable) {
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (!force_) {
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) throw std::runtime_error(taken_text(target_));
        throw error_with_reason("cannot create " + target_);
      }
      unnamed_ = false;
    } else {
      // A hidden name first, then renamed over the target in one step.
      for (unsigned attempt = 0;; ++attempt) {
        const std::string hidden = hidden_name(target_, attempt);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          temp_ = hidden;
          remember_temp(temp_);
          break;
        }
        if (errno != EEXIST || attempt == 100) throw error_with_reason("cannot create a file beside " + target_);
      }
      unnamed_ = false;
    }
  }
  if (!temp_.empty()) {
    if (force_) {
      if (rename(temp_.c_str(), target_.c_str()) != 0) throw error_with_reason("cannot rename to " + target_);
    } else if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) throw std::runtime_error(taken_text(target_));
      if (errno != EINVAL && errno != ENOSYS) throw error_with_reason("cannot rename to " + target_);
      // No such rename here: a second name for the file fails on an existing
      // target just as well.
      if (link(temp_.c_str(), target_.c_str()) != 0) {
        if (errno == EEXIST) throw std::runtime_error(taken_text(target_));
        throw error_with_reason("cannot rename to " + target_);
      }
      unlink(temp_.c_str());
    }
    temp_.clear();
    forget_temp();
  }
  if (durable) sync_folder_of(target_);
}

void output_file::commit(const input_file& in, bool durable) {
  if (!made_here_) {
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
    // The owner first, since a change of owner may clear mode bits. Only
    // root may give a file away; anyone else keeps the file as theirs.
    if (fchown(fd_, in.st.st_uid, in.st.st_gid) != 0) (void)!fchown(fd_, static_cast<uid_t>(-1), in.st.st_gid);
    fchmod(fd_, in.st.st_mode & 0777);
    const timespec times[2] = {in.st.st_atim, in.st.st_mtim};
    futimens(fd_, times);
  }
  if (durable && fsync(fd_) != 0) throw error_with_reason("cannot write " + target_);
  if (unnamed_) {
    put_in_place(durable);
    owns_fd_ = false;
    if (close(fd_) != 0) {
      const int saved = errno;
      unlink(target_.c_str());
      errno = saved;
      throw error_with_reason("cannot write " + target_);
    }
    return;
  }
  owns_fd_ = false;
  if (close(fd_) != 0) throw error_with_reason("cannot write " + target_);
  put_in_place(durable);
}

void install_signal_handlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    std::signal(sig, on_fatal_signal);
  }
  struct sigaction was {};
  sigpipe_ignored_at_start = sigaction(SIGPIPE, nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void end_as_broken_pipe() {
  if (sigpipe_ignored_at_start) return;
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  std::raise(SIGPIPE);
}

}  // namespace zorv_cli
