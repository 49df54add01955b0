// The encoder and decoder cores driven directly, for what the public objects
// do not show: the mode, the width, the dictionary and the command counts
// between any two characters or octets (read through probe()). Free of any
// test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/objects.h"
#include "tests/support/probe.h"
#include "zorv/zorv.hpp"

namespace zorv_test {

// An object's memory block, owned by the test; moving it keeps its address.
using object_memory = std::vector<uint64_t>;

// The record of an object that `init` makes in a new block of `size` octets.
template <typename Init>
auto* record_in(object_memory& memory, size_t size, const zorv_params& p, Init init) {
  memory.resize((size + 7) / 8);
  return &init(memory.data(), memory.size() * 8, &p)->s;
}

// An encoder core and the stream it has written so far.
struct core_encoder {
  object_memory memory;
  zorv::encoder_state* e = nullptr;
  std::vector<uint8_t> stream;
};

// REQUIRES: params_valid(p).
inline core_encoder start_core_encoder(const zorv::params& p) {
  core_encoder c;
  const zorv_params cp = zorv::to_c(p);
  c.e = record_in(c.memory, zorv_encoder_size(&cp), cp, zorv_encoder_init);
  return c;
}

inline core_view probe(const core_encoder& c) { return probe(*c.e); }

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
  object_memory memory;
  zorv::decoder_state* d = nullptr;
  std::vector<uint8_t> output;
};

// REQUIRES: params_valid(p).
inline core_decoder start_core_decoder(const zorv::params& p) {
  core_decoder c;
  const zorv_params cp = zorv::to_c(p);
  c.d = record_in(c.memory, zorv_decoder_size(&cp), cp, zorv_decoder_init);
  return c;
}

inline core_view probe(const core_decoder& c) { return probe(*c.d); }

// Decodes all of `stream`, or up to the malformed item, with all the room it needs.
inline void core_decode(core_decoder& c, std::span<const uint8_t> stream) {
  zorv::octet_reader in{stream.data(), stream.data() + stream.size()};
  for (;;) {
    const size_t at = c.output.size();
    c.output.resize(at + 65536);
    uint8_t* out = c.output.data() + at;
    zorv::decode_some(*c.d, in, out, c.output.data() + c.output.size());
    c.output.resize(static_cast<size_t>(out - c.output.data()));
    const core_view v = probe(c);
    if (v.state != zorv::status::ok || (in.next == in.end && !v.holds_output)) return;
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

// The stream is fed one octet at a time: an octet that arrives while the
// escape octet waits for its command is that command. The output is dropped.
inline command_counts count_commands(const zorv::params& p, std::span<const uint8_t> stream) {
  core_decoder c = start_core_decoder(p);
  command_counts counts;
  uint8_t room[1024];
  for (size_t at = 0; at < stream.size() && probe(c).state == zorv::status::ok; ++at) {
    const core_view before = probe(c);
    if (before.mode == zorv::coding_mode::transparent && before.escape_pending) {
      counts.eid += stream[at] == zorv::EID;
      counts.ecm += stream[at] == zorv::ECM;
    }
    zorv::octet_reader in{&stream[at], &stream[at] + 1};
    do {
      uint8_t* out = room;
      zorv::decode_some(*c.d, in, out, room + sizeof room);
    } while (probe(c).state == zorv::status::ok && (in.next != in.end || probe(c).holds_output));
  }
  core_finish(c);
  counts.decoded = probe(c).state == zorv::status::finished;
  return counts;
}

}  // namespace zorv_test
