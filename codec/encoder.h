// The encoder: parses characters into strings, grows the dictionary, and
// sends each character as a transparent octet or inside a codeword, choosing
// the mode at every test window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bits.h"
#include "codec/dictionary.h"
#include "codec/params.h"
#include "codec/stream.h"
#include "zorv/zorv.h"

namespace zorv {

// Most octets one character (or the end of the stream, or a flush) can write.
constexpr size_t ENCODE_STEP_MAX = 8;

struct encoder_state {
  codec_params p;
  dictionary dict;
  packer pack;
  int64_t bytes_in;             // characters read
  int64_t bytes_out;            // octets written, less EID octets and the ECM switches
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
};

// Sets the start state and creates the dictionary. False when memory is short.
bool encoder_start(encoder_state& e, const codec_params& p);

// Encodes n octets. REQUIRES: ENCODE_STEP_MAX * n octets of room at out.
void encode_block(encoder_state& e, const uint8_t* in, size_t n, uint8_t*& out);

// Makes everything encoded so far decodable at once; the stream goes on.
// REQUIRES: ENCODE_STEP_MAX octets of room.
void encode_flush(encoder_state& e, uint8_t*& out);

// Completes the stream at the end of the input. REQUIRES: ENCODE_STEP_MAX octets of room.
void encode_end(encoder_state& e, uint8_t*& out);

}  // namespace zorv
