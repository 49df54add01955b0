#include "codec/params.h"

extern "C" int zorv_params_valid(const zorv_params* p) {
  return p && p->dict_size >= 512 && p->max_string_len >= 6 && p->max_string_len <= 250 &&
         p->char_bits >= 1 && p->char_bits <= 8 &&
         (p->escape == ZORV_ESCAPE_MOD_256 || p->escape == ZORV_ESCAPE_MOD_ALPHABET);
}

namespace zorv {

uint16_t max_code_bits_for(uint32_t dict_size) {
  // 32-bit limit: doubling 32768 must not wrap for sizes above it.
  uint16_t width = 9;
  for (uint32_t limit = 512; limit < dict_size; limit *= 2) ++width;
  return width;
}

codec_params derive_params(const params& p) {
  codec_params c{};
  c.dict_size = p.dict_size;
  c.max_string_len = p.max_string_len;
  c.char_bits = p.char_bits;
  c.alphabet_size = static_cast<uint16_t>(1u << p.char_bits);
  c.first_dict_code = static_cast<uint16_t>(c.alphabet_size + 3);
  c.max_code_bits = max_code_bits_for(p.dict_size);
  // One-bit characters would start at 2 bits, too narrow for codeword 4 and
  // never reaching the first step threshold; 3 bits carries every codeword
  // below the first entry and doubles in step with the slots.
  c.start_code_bits = static_cast<uint16_t>(p.char_bits + 1 < 3 ? 3 : p.char_bits + 1);
  c.escape_modulus = p.escape == escape_rule::mod_alphabet ? c.alphabet_size : 256;
  c.char_mask = static_cast<uint8_t>(c.alphabet_size - 1);
  return c;
}

}  // namespace zorv
