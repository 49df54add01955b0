// The encoder: parses characters into strings, grows the dictionary, and
// sends each character as a transparent octet or inside a codeword, choosing
// the mode at every test window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/bits.h"
#include "codec/dictionary.h"
#include "codec/params.h"
#include "codec/stream.h"
#include "zorv/observe.h"
#include "zorv/zorv.hpp"

namespace zorv {

// Most octets one character (or the end of the stream, or a flush) can write.
constexpr size_t ENCODE_STEP_MAX = 8;

// Everything of one encoded stream, from construction to finish.
struct encoder_state {
  codec_params p;
  dictionary dict;
  packer pack;
  status state;                 // ok while the stream is live, else finished
  int64_t octets_in;            // characters read: the report's bytes_in
  int64_t octets_out;           // octets handed out into the caller's spans
  int64_t report_bytes_out;     // octets written less EID octets and the ECM switches
  coding_mode mode;
  uint8_t escape;               // current escape character
  code_width width;
  uint16_t last_new;            // entry made at the latest string end, or NO_NODE
  uint16_t cur_node;            // longest match so far; NO_NODE at the start and after ECM or a flush
  uint16_t cur_len;             // characters in the current string, counting the one being matched
  uint16_t test_interval;       // a test is due once more characters than this are in the window
  uint16_t window_chars;        // characters read since the previous test
  uint16_t window_code_bits;    // codeword bits of the window's string ends, in either mode
  mode_test_figures last_test;  // figures of the latest mode test
  uint64_t tests;               // mode tests run
  mode_test_hook hook;          // called at every test, or null
  void* hook_ctx;
  uint8_t stage[ENCODE_STEP_MAX];  // output of one step that did not fit the caller's room
  uint8_t stage_pos;               // staged octets not yet handed out: stage[stage_pos, stage_len)
  uint8_t stage_len;
};

// Sets the start state and lays the dictionary out in dict_memory.
// REQUIRES: params_valid(p); dict_memory_size(derive_params(p)) octets at
// dict_memory, aligned for uint64_t.
void encoder_start(encoder_state& e, const params& p, std::byte* dict_memory);

// The calls of the public encoder: see zorv.h for their results.
result encoder_push(encoder_state& e, std::span<const uint8_t> in, std::span<uint8_t> out);
result encoder_flush(encoder_state& e, std::span<uint8_t> out);
result encoder_finish(encoder_state& e, std::span<uint8_t> out);

// The coding steps under those calls, writing straight into caller memory.

// Encodes n octets. REQUIRES: ENCODE_STEP_MAX * n octets of room at out.
void encode_block(encoder_state& e, const uint8_t* in, size_t n, uint8_t*& out);

// Makes everything encoded so far decodable at once; the stream goes on.
// REQUIRES: ENCODE_STEP_MAX octets of room.
void encode_flush(encoder_state& e, uint8_t*& out);

// Completes the stream at the end of the input. REQUIRES: ENCODE_STEP_MAX octets of room.
void encode_end(encoder_state& e, uint8_t*& out);

}  // namespace zorv
