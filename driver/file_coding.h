// Runs a whole file through the encoder or the decoder, in blocks.
#pragma once

#include <cstdio>

#include "zorv/zorv.h"

namespace zorv {

// Both streams binary and open; the latches keep any failure for the exit status.
struct file_pair {
  std::FILE* in;
  std::FILE* out;
  bool read_failed = false;   // reading the input failed (not its end): the stream ended there
  bool write_failed = false;  // some write of the output failed
};

// Compresses the whole input and completes the stream; zorv4's display is the
// hook the caller has set on the encoder.
void encode_file(file_pair& files, encoder& enc);

// Decodes the whole input. Returns false on a malformed stream, with all
// output decoded before it written; dec.error_value() says why.
bool decode_file(file_pair& files, decoder& dec);

}  // namespace zorv
