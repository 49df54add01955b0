// Run parameters and the values derived from them once, before coding.
#pragma once

#include <cstdint>

#include "zorv/zorv.hpp"

namespace zorv {

struct codec_params {
  uint16_t dict_size;        // nodes in the dictionary, and codewords 0 .. dict_size - 1
  uint16_t max_string_len;   // longest string an entry may hold
  uint16_t char_bits;        // bits per character
  uint16_t alphabet_size;    // 2^char_bits
  uint16_t first_dict_code;  // alphabet_size + 3: codeword of the first entry
  uint16_t max_code_bits;    // widest codeword: smallest width >= 9 with 2^width >= dict_size
  uint16_t start_code_bits;  // width at the start of a stream: char_bits + 1, at least 3
  uint16_t escape_modulus;   // the escape character advances modulo this (256 or alphabet_size)
  uint8_t char_mask;         // alphabet_size - 1: input octets are reduced to it
};

// Smallest width of at least 9 bits whose codeword range covers dict_size.
uint16_t max_code_bits_for(uint32_t dict_size);

// REQUIRES: params_valid(p).
codec_params derive_params(const params& p);

}  // namespace zorv
