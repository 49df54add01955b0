// The decoder: reads octets in transparent mode and codewords in compressed
// mode, writes every character it decodes, and keeps its dictionary in step
// with the encoder's (one entry behind it in compressed mode).
//
// It is driven by the octets handed in, so a stream may arrive in pieces of
// any size; an item cut by the end of a piece is finished by the next one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/bits.h"
#include "codec/dictionary.h"
#include "codec/params.h"
#include "codec/stream.h"

namespace zorv {

struct decoder_state {
  codec_params p;
  dictionary dict;
  unpacker unpack;
  coding_mode mode;
  uint8_t escape;            // current escape character
  bool escape_pending;       // transparent: the escape octet came, its command has not
  code_width width;
  uint16_t last_new;         // entry of the latest addition; NO_NODE after a string end with none
  uint16_t cur_node;         // transparent: string parsed so far; NO_NODE between strings
  uint16_t cur_len;          // transparent: characters in it, counting the one being parsed
  uint16_t prev_code;        // compressed: node of the previous data codeword; NO_NODE ends the chain
  bool at_max_len;           // the latest data codeword's string had max_string_len characters
  bool after_string_end;     // the latest item was a character that ended a string
  bool failed;               // a malformed item was met; nothing more is decoded
  uint16_t error_value;      // what was wrong with it
  uint64_t eid_count;         // EID commands read: octets the encoder did not count in bytes_out
  uint64_t ecm_count;         // ECM commands read: two octets each, likewise uncounted
  uint16_t held_pos;         // decoded characters not yet delivered: string_stack[held_pos, held_end)
  uint16_t held_end;
  uint8_t string_stack[256 + 16];  // a codeword's string, spelled last character first; 16 octets slack for block copies
};

// Sets the start state and creates the dictionary. False when memory is short.
bool decoder_start(decoder_state& d, const codec_params& p);

// Decodes from in into [out, out_end). Returns when the input is used up,
// the output is full, or a malformed item stops the stream (d.failed).
void decode_some(decoder_state& d, octet_reader& in, uint8_t*& out, uint8_t* out_end);

// The end of the stream, once decode_some has taken all input: a stream that
// stops right after the escape character is malformed.
void decode_end(decoder_state& d);

}  // namespace zorv
