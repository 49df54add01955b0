// Inputs and outputs on disk: an output is written to a file with no name
// (or a hidden one, where the file system has no such files) in its
// target's folder and given its name only when the run succeeded, so a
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
// (missing, unreadable, a directory, and without allow_special anything
// but a regular file: a device or a FIFO).
void open_input(input_file& in, const std::string& name, bool allow_special = true);

// Where an output goes.
struct output_target {
  std::string path;         // the file to write; unused for standard output
  bool to_stdout = false;
  bool derived = false;     // the name was made from the input's, not given with -o
};

// An output being written: to standard output, straight to a device or a
// FIFO, or to a file that commit() gives the target's name.
class output_file {
 public:
  // Throws std::runtime_error when the target may not be written: it is the
  // input (device and inode), or without force it exists, or it is a
  // symbolic link, a device or a FIFO at a derived name. A device or a FIFO
  // named with -o is written in place.
  output_file(const output_target& target, bool force, const input_file& in);
  ~output_file();  // removes the unfinished file unless committed
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  int fd() const { return fd_; }
  bool is_terminal() const;
  // True when commit() puts a regular file of our own making in place: only
  // then may the input be removed.
  bool makes_regular_file() const { return made_here_; }

  // Gives the output the input's owner, permissions and times (for a named
  // input), closes it and puts it in place. With durable, the file and its
  // folder are on disk before this returns. Throws std::runtime_error.
  void commit(const input_file& in, bool durable);

 private:
  void open_unnamed();
  void open_hidden();
  void put_in_place(bool durable);

  std::string target_;  // the file put in place: the target, or the file its symbolic link names
  std::string temp_;    // the hidden file beside the target, or empty
  bool force_;
  bool made_here_ = false;  // fd_ is a new regular file: unnamed, or at temp_
  bool unnamed_ = false;    // fd_ has no name yet
  int fd_ = -1;
  bool owns_fd_ = false;    // fd_ is not standard output
};

// Removes the unfinished output and ends the process as the signal would
// (SIGINT, SIGTERM, SIGHUP), except for those ignored when the program
// started (nohup, background jobs); ignores SIGPIPE, so that a closed pipe
// is a write error the run can clean up after, and SIGXFSZ, so that a size
// limit is a write error with a message.
void install_signal_handlers();

// After a write to a closed pipe: ends the process quietly as SIGPIPE would
// have, unless SIGPIPE was ignored when it started. Returns in that case.
void end_as_broken_pipe();

}  // namespace zorv_cli
