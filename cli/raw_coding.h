// The bare stream of the format, no container: what a link carries, and
// what zorv4p (or zorv4, by its escape rule) reads and writes.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "cli/io.h"
#include "cli/progress.h"
#include "zorv/zorv.h"

namespace zorv_cli {

// A malformed bare stream; the text is the programs' own ("Invalid codeword N received").
struct stream_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct raw_summary {
  uint64_t in = 0;   // octets read
  uint64_t out = 0;  // octets written
};

// Compresses the input as one stream, writing each piece as it is coded.
// With live_ms >= 0, whenever the input pauses for live_ms milliseconds the
// encoder flushes, so the far end can decode everything sent so far.
// Throws std::bad_alloc when the encoder cannot be had.
raw_summary encode_raw(source& in, sink& out, const zorv::params& p, int live_ms,
                       progress_meter* meter);

// Decodes one stream, writing out what each read of the input decodes to at
// once. Throws stream_error after writing what came before the bad item.
raw_summary decode_raw(source& in, sink& out, const zorv::params& p, progress_meter* meter);

}  // namespace zorv_cli
