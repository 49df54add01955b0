// Values and rules of the stream that encoder and decoder share.
#pragma once

#include <cstdint>

#include "codec/params.h"

namespace zorv {

// Commands: the octet after the escape character in transparent mode.
constexpr uint8_t ECM = 0;    // enter compressed mode; codewords start at the next octet
constexpr uint8_t EID = 1;    // the escape character occurred as data
constexpr uint8_t RESET = 2;  // the receiver starts over; never sent by the encoder

// Control codewords of compressed mode.
constexpr uint16_t ETM = 0;     // enter transparent mode after the current octet
constexpr uint16_t FLUSH = 1;   // the rest of the current octet is fill
constexpr uint16_t STEPUP = 2;  // reserved; never sent, rejected on receipt
constexpr uint16_t FIRST_CHAR_CODE = 3;  // the codeword of character 0, first after the controls

constexpr uint8_t ESCAPE_START = 0;
constexpr uint32_t ESCAPE_STEP = 51;  // odd, so the escape character visits every value

// Reported when the stream ends right after the escape character.
constexpr uint16_t END_AFTER_ESCAPE = 65535;

constexpr uint32_t NO_SLOT = 0xFFFFFFFF;

enum class coding_mode : uint8_t {
  transparent,  // characters as octets, escape character in band
  compressed,   // codewords of code_bits bits
};

// The codeword width and the slot whose arrival grows it.
struct code_width {
  uint32_t code_bits;       // width of the next codeword
  uint32_t step_threshold;  // 2^code_bits: the slot that the width check looks for
  uint32_t prev_free;       // free_slot at the latest width check; NO_SLOT at the start
};

inline code_width start_width(const codec_params& p) {
  return {p.start_code_bits, 1u << p.start_code_bits, NO_SLOT};
}

// Grows the width by one when `slot` has reached the threshold, then records
// `free_slot` for the next check.
inline void width_check(code_width& w, uint32_t slot, uint32_t free_slot, const codec_params& p) {
  if (w.code_bits < p.max_code_bits && slot == w.step_threshold) {
    ++w.code_bits;
    w.step_threshold *= 2;
  }
  w.prev_free = free_slot;
}

inline uint8_t advance_escape(uint8_t escape, const codec_params& p) {
  return static_cast<uint8_t>((escape + ESCAPE_STEP) % p.escape_modulus);
}

// The node whose string is the single character x.
inline uint16_t char_node(uint8_t x) { return static_cast<uint16_t>(FIRST_CHAR_CODE + x); }

}  // namespace zorv
