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

// When a live encoder flushes. A message is what has been pushed since the
// last flush; it goes on the wire in one write.
struct live_settings {
  bool on = false;
  // The longest the first octet of a message may wait for more to join it,
  // in milliseconds; 0 flushes as soon as no more input is ready.
  int hold_ms = 0;
  // Silence of the input that ends a message even within hold_ms; a slow
  // terminal's two character times, so that it is not flushed per character.
  int gap_ms = 0;
};

// The live settings for input from fd: --live=MS as hold_ms (-1: off), and
// the gap of a terminal at 19200 baud or slower.
live_settings live_for(int live_ms, int fd);

// Compresses the input as one stream, writing each piece as it is coded, or
// with live.on, each message at its flush.
// Throws std::bad_alloc when the encoder cannot be had.
raw_summary encode_raw(source& in, sink& out, const zorv::params& p, const live_settings& live,
                       progress_meter* meter);

// Decodes one stream, writing out what each read of the input decodes to at
// once. Throws stream_error after writing what came before the bad item.
raw_summary decode_raw(source& in, sink& out, const zorv::params& p, progress_meter* meter);

}  // namespace zorv_cli
