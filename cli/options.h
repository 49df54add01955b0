// zorv's command line, read with CLI11 into one record.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli/container.h"

namespace zorv_cli {

enum class operation : uint8_t {
  compress,    // the default
  decompress,  // -d
  test,        // -t: decode and check, write nothing
  list,        // -l: the container's parameters, sizes and check
  bench,       // -b: in-memory speed and ratio
};

struct run_settings {
  operation op = operation::compress;
  std::vector<std::string> files;  // none means standard input; "-" is standard input too
  std::string output;              // -o: the one output file; empty when not given
  bool to_stdout = false;          // -c
  bool force = false;              // -f: overwrite, and write compressed data to a terminal
  bool remove_input = false;       // --rm: delete the input after a complete success
  int verbosity = 1;               // 0 with -q, 2 and up with -v
  container_header header;         // parameters and frame size of what is written
  bool frame_size_given = false;   // --frame-size: otherwise each input's size chooses it
  unsigned threads = 0;            // -T: 0 is every core
  uint64_t memory_limit = 0;       // --memory: octets frames in flight may take; 0 is the default
  bool raw = false;                // --raw: bare stream, no container
  int live_ms = -1;                // --live=MS: longest a message waits to be joined; 0 none; -1 off
  double bench_seconds = 1.0;      // -b: time spent on each direction of each file
};

// The header of the container written for an input of `size` octets
// (0: unknown, as for a pipe): the frame size given, or the default for
// that size. It depends on the input alone, never on the thread count.
inline container_header header_for(const run_settings& s, uint64_t size) {
  container_header h = s.header;
  if (!s.frame_size_given) h.frame_size = default_frame_size(size);
  return h;
}

// The settings, or the exit status when the run ends here (after --help,
// --version, or an error that has been reported on standard error).
std::variant<run_settings, int> parse_command_line(int argc, char** argv);

}  // namespace zorv_cli
