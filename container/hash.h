// XXH3-64 in header-only form: the library carries no link dependency on
// libxxhash, and a cross build needs only the header.
#pragma once

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstddef>
#include <cstdint>

namespace zorv_zrv {

inline uint64_t xxh3(const void* in, size_t n, uint64_t seed = 0) {
  return seed == 0 ? XXH3_64bits(in, n) : XXH3_64bits_withSeed(in, n, seed);
}

}  // namespace zorv_zrv
