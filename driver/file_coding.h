// Runs a whole file through the encoder or the decoder, in blocks.
#pragma once

#include <cstdio>

#include "zorv/zorv.hpp"

namespace zorv {

// Both streams binary and open; the latches keep any failure for the exit status.
struct file_pair {
  std::FILE* in;
  std::FILE* out;
  bool read_failed = false;   // reading the input failed (not its end): the stream ended there
  bool write_failed = false;  // a write of the output failed: the run stopped there
};

// Compresses the whole input and completes the stream; zorv4's display is the
// hook the caller has set on the encoder. False when a write failed; the run
// stops at the first one.
bool encode_file(file_pair& files, encoder& enc);

enum class decode_outcome : uint8_t {
  done,          // the whole stream decoded and written
  malformed,     // dec.error_value() says why; everything before the bad item is written
  write_failed,  // a write of the output failed; decoding stopped there
};

decode_outcome decode_file(file_pair& files, decoder& dec);

}  // namespace zorv
