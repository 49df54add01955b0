// A dictionary store laid out in memory the test owns, for the tests that
// drive the store alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/dictionary.h"

namespace zorv_test {

// Sizes `memory` for the store and lays the store out in it; `memory` must
// then live as long as `d` and not be resized.
inline void place_dictionary(zorv::dictionary& d, const zorv::codec_params& p, std::vector<uint64_t>& memory) {
  memory.assign((zorv::dict_memory_size(p) + 7) / 8, 0);
  zorv::dict_place(d, p, reinterpret_cast<std::byte*>(memory.data()));
}

}  // namespace zorv_test
