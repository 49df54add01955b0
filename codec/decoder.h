// The decoder: reads octets in transparent mode and codewords in compressed
// mode, writes every character it decodes, and keeps its dictionary in step
// with the encoder's (one entry behind it in compressed mode).
//
// It is driven by the octets handed in, so a stream may arrive in pieces of
// any size; an item cut by the end of a piece is finished by the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/bits.h"
#include "codec/dictionary.h"
#include "codec/params.h"
#include "codec/stream.h"

namespace zorv {

// Everything of one decoded stream, from construction to finish.
struct decoder_state {
  codec_params p;
  dictionary dict;
  unpacker unpack;
  status state;              // ok while the stream is live; else finished or malformed
  uint16_t error_value;      // malformed: what was wrong with the bad item
  int64_t octets_in;         // octets taken from the caller
  int64_t octets_out;        // octets handed out into the caller's spans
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
  uint16_t held_pos;         // decoded characters not yet delivered: string_stack[held_pos, held_end)
  uint16_t held_end;
  uint8_t string_stack[256 + 16];  // a codeword's string, spelled last character first; 16 octets slack for block copies
};

// Sets the start state and lays the dictionary out in dict_memory.
// REQUIRES: params_valid(p); dict_memory_size(derive_params(p)) octets at
// dict_memory, aligned for uint64_t.
void decoder_start(decoder_state& d, const params& p, std::byte* dict_memory);

// The calls of the public decoder: see zorv.h for their results.
result decoder_push(decoder_state& d, std::span<const uint8_t> in, std::span<uint8_t> out);
result decoder_finish(decoder_state& d, std::span<uint8_t> out);

// Where each entry's string was last written in the output of the current
// call, so that a codeword's string is copied from there instead of spelled
// node by node. Only output of the same call can be read back: the caller
// may reuse its room after the call. Scratch of one call, never part of the
// state. pos == nullptr: no table, every string is spelled.
struct copy_sources {
  uint32_t* pos;         // per entry below `entries`: offset | length << 24, or NO_SOURCE
  uint32_t entries;
  const uint8_t* base;   // the call's first output octet; offsets count from it
};

// Decodes from in into [out, out_end). Returns when the input is used up,
// the output is full, or a malformed item stops the stream.
// REQUIRES: out_end - src.base < 2^24 when src.pos is set.
void decode_some(decoder_state& d, octet_reader& in, uint8_t*& out, uint8_t* out_end,
                 const copy_sources& src = {});

}  // namespace zorv
