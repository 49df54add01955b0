// Inputs and outputs on disk: an output is written to a temporary file
// beside its target and renamed over it only when the run succeeded, so a
// failed or interrupted run leaves nothing partial under the target's name
// and never touches the input.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zorv_cli {

// An open input. Standard input for "-".
struct input_file {
  input_file() = default;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  ~input_file();

  int fd = -1;
  bool is_stdin = false;
  struct stat st {};
};

// Opens name for reading; throws std::runtime_error with the reason
// (missing, unreadable, a directory).
void open_input(input_file& in, const std::string& name);

// An output being written: to standard output, straight to a device or a
// FIFO, or to a temporary file that commit() renames to the target.
class output_file {
 public:
  // Throws std::runtime_error when the target may not be written: it exists
  // and force is off, or it is the input (device and inode).
  output_file(const std::string& target, bool force, const input_file& in);
  ~output_file();  // removes the temporary file unless committed
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  int fd() const { return fd_; }
  bool is_terminal() const;

  // Gives the output the input's permissions and times (for a named input),
  // closes it and puts it in place. Throws std::runtime_error.
  void commit(const input_file& in);

 private:
  std::string target_;  // the file put in place: the target, or the file its symbolic link names
  std::string temp_;  // the temporary file beside the target, or empty
  bool force_;
  int fd_ = -1;
  bool owns_fd_ = false;  // fd_ is not standard output
};

// Removes the output being written and ends the process as the signal would
// (SIGINT, SIGTERM, SIGHUP); ignores SIGPIPE, so that a closed pipe is a
// write error with a message.
void install_signal_handlers();

}  // namespace zorv_cli
