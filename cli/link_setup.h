// What `zorv link` opens before the link starts: the far side (a serial
// port, a TCP connection, a pair of descriptors), the local side (standard
// input and output, or a command on a pseudo-terminal), and the terminal
// settings it changes and puts back.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorv_cli {

// Anything that keeps the link from starting; the text is the whole message.
struct link_setup_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class flow_control : uint8_t { none, rtscts, xonxoff };

// A terminal's settings as found, put back by restore_terminal.
struct saved_terminal {
  int fd = -1;
  termios settings{};
};

struct far_side {
  int in = -1, out = -1;
  bool socket = false;                // shut down for writing at the end of the bare stream
  bool nonblocking = false;           // opened here without blocking: written all at once
  bool serial = false;                // a terminal device: its queue can be flushed
  std::optional<saved_terminal> saved;  // a serial port's settings before the link
  long baud = 0;                      // bits per second when known
};

// The serial port DEV at `baud`, raw 8N1 with the flow control asked for.
far_side open_serial(const std::string& device, long baud, flow_control flow);
// Waits for one connection on [ADDR:]PORT.
far_side listen_tcp(const std::string& where);
// Connects to HOST:PORT, trying again for up to ten seconds while nothing listens.
far_side connect_tcp(const std::string& where);
// Two descriptors given as "IN,OUT" (or one, "FD", for both ways).
far_side use_fds(const std::string& given);

struct local_side {
  int in = 0, out = 1;
  pid_t child = -1;                    // the command on the pseudo-terminal
  std::optional<saved_terminal> saved;  // the user's terminal, made raw
};

// Runs `command` on a new pseudo-terminal of rows x cols (0: left as is).
local_side start_command(const std::vector<std::string>& command, unsigned rows, unsigned cols);
// Standard input and output; a terminal there is made raw, as for a remote shell.
local_side use_stdio();

void restore_terminal(const saved_terminal& t);
// The window of the terminal on fd, or 0 x 0.
void window_of(int fd, unsigned& rows, unsigned& cols);
void set_window(int fd, unsigned rows, unsigned cols);

// Bits per second as accepted by --baud, or 0 for a rate termios lacks.
speed_t speed_for(long baud);

}  // namespace zorv_cli
