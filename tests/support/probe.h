// The one place where tests read a coder's record: a narrow view of what a
// test may look at between calls (status, mode, width, the dictionary, what
// is pending), so that a change of the records touches this file alone.
#pragma once

#include <cstdint>

#include "codec/decoder.h"
#include "codec/encoder.h"

namespace zorv_test {

struct core_view {
  zorv::status state;
  zorv::coding_mode mode;
  zorv::code_width width;
  uint32_t max_code_bits;
  bool string_pending;  // encoder: a string is being matched; decoder: a transparent one is parsed
  bool escape_pending;  // decoder: the escape octet came and its command has not
  bool holds_output;    // decoded characters are held back for the next call
  const zorv::dictionary& dict;
};

inline core_view probe(const zorv::encoder_state& e) {
  return {e.state, e.mode, e.width, e.p.max_code_bits, e.cur_node != zorv::NO_NODE, false,
          e.stage_pos != e.stage_len, e.dict};
}

inline core_view probe(const zorv::decoder_state& d) {
  return {d.state, d.mode, d.width, d.p.max_code_bits, d.cur_node != zorv::NO_NODE, d.escape_pending,
          d.held_pos != d.held_end, d.dict};
}

}  // namespace zorv_test
