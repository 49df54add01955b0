// The encoder and decoder cores driven directly, for what the public objects
// do not show: the mode, the width, the dictionary and the command counts
// between any two characters or octets. Free of any test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "zorv/zorv.h"

namespace zorv_test {

// An encoder core and the stream it has written so far.
struct core_encoder {
  std::unique_ptr<zorv::encoder_state> e = std::make_unique<zorv::encoder_state>();
  std::vector<uint8_t> stream;
};

// e->state says whether it could start.
inline core_encoder start_core_encoder(const zorv::params& p) {
  core_encoder c;
  zorv::encoder_start(*c.e, p);
  return c;
}

// Gives `write` `room` octets at the end of `v` and keeps what it wrote.
template <typename Write>
void append_written(std::vector<uint8_t>& v, size_t room, Write write) {
  const size_t at = v.size();
  v.resize(at + room);
  uint8_t* out = v.data() + at;
  write(out);
  v.resize(static_cast<size_t>(out - v.data()));
}

inline void core_encode(core_encoder& c, std::span<const uint8_t> in) {
  append_written(c.stream, zorv::ENCODE_STEP_MAX * in.size(),
                 [&](uint8_t*& out) { zorv::encode_block(*c.e, in.data(), in.size(), out); });
}

// Runs `step` into room for one step and keeps what it wrote.
template <typename Step>
void core_step(core_encoder& c, Step step) {
  append_written(c.stream, zorv::ENCODE_STEP_MAX, [&](uint8_t*& out) { step(*c.e, out); });
}

inline void core_flush(core_encoder& c) { core_step(c, zorv::encode_flush); }
inline void core_end(core_encoder& c) { core_step(c, zorv::encode_end); }

// A decoder core and what it has written so far.
struct core_decoder {
  std::unique_ptr<zorv::decoder_state> d = std::make_unique<zorv::decoder_state>();
  std::vector<uint8_t> output;
};

// d->state says whether it could start.
inline core_decoder start_core_decoder(const zorv::params& p) {
  core_decoder c;
  zorv::decoder_start(*c.d, p);
  return c;
}

// Decodes all of `stream`, or up to the malformed item, with all the room it needs.
inline void core_decode(core_decoder& c, std::span<const uint8_t> stream) {
  zorv::octet_reader in{stream.data(), stream.data() + stream.size()};
  for (;;) {
    const size_t at = c.output.size();
    c.output.resize(at + 65536);
    uint8_t* out = c.output.data() + at;
    zorv::decode_some(*c.d, in, out, c.output.data() + c.output.size());
    c.output.resize(static_cast<size_t>(out - c.output.data()));
    if (c.d->state != zorv::status::ok || (in.next == in.end && c.d->held_pos == c.d->held_end)) return;
  }
}

// The end of the stream: the state becomes finished, or malformed.
inline void core_finish(core_decoder& c) { zorv::decoder_finish(*c.d, {}); }

// The EID and ECM commands of a whole stream, as a decoder core reads them.
struct command_counts {
  uint64_t eid = 0;
  uint64_t ecm = 0;
  bool decoded = false;  // the stream decoded to its end without fault

  // The octets the report's count of octets out leaves out: one per EID and
  // two per ECM. A stream is report_bytes_out() plus these octets long.
  int64_t uncounted() const { return static_cast<int64_t>(eid + 2 * ecm); }
};

inline command_counts count_commands(const zorv::params& p, std::span<const uint8_t> stream) {
  core_decoder c = start_core_decoder(p);
  core_decode(c, stream);
  core_finish(c);
  return {c.d->eid_count, c.d->ecm_count, c.d->state == zorv::status::finished};
}

}  // namespace zorv_test
