// The objects of the C interface: a coder's record at the start of its
// memory block, its dictionary's arrays after it.
#pragma once

#include <cstddef>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "zorv/zorv.h"

struct zorv_encoder {
  zorv::encoder_state s;
};

struct zorv_decoder {
  zorv::decoder_state s;
};

namespace zorv {

inline params params_from_c(const zorv_params& c) {
  return {c.dict_size, c.max_string_len, c.char_bits, static_cast<escape_rule>(c.escape)};
}

// Where the dictionary starts in a block: past the record, on a cache line of
// the block, so that the record's hot fields and the first nodes do not
// share one.
template <typename Object>
constexpr size_t dict_offset() {
  return (sizeof(Object) + 63) / 64 * 64;
}

}  // namespace zorv
