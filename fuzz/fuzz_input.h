// What the coding fuzz targets share: how an input's first octets choose the
// parameters and the cutting of the work into calls, and a small generator
// for the cut points. The runs themselves, with the check of every call's
// result, are tests/support/stream_run.h, as in the tests.
//
// Input layout (missing header octets count as zero):
//   [0..1]  dict_size       512 + (little-endian value mod 65024)
//   [2]     max_string_len  6 + (octet mod 245)
//   [3]     char_bits       1 + (octet & 7); bit 3 picks the escape rule mod_256
//   [4]     first cut shape: low nibble the input pieces, high nibble the output spans
//   [5]     second cut shape, the same way
//   [6]     flush rate: a flush about every 32768 / octet input octets (none for 0)
//   [7..10] seed of the cut points, little endian
//   [11..]  the payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "tests/support/stream_run.h"
#include "zorv/zorv.h"

namespace zorv_fuzz {

// A failed property: says which and aborts, which both the fuzzer and the
// replay program report as a failure.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

constexpr size_t HEADER_SIZE = 11;

// How a run is cut into calls: the largest input piece and output span.
struct cut_shape {
  size_t max_piece;  // input octets per call, drawn from 1 to this
  size_t max_span;   // output room per call, drawn from 0 to this
};

struct fuzz_header {
  zorv::params p;
  cut_shape first;   // decode target: the decoder; round trip: the encoder
  cut_shape second;  // round trip: the decoder
  uint8_t flush_rate;
  uint32_t seed;
};

// SIZE_MAX: the whole remaining input, or all the room a call can need.
inline constexpr size_t WHOLE = SIZE_MAX;
inline constexpr size_t PIECE_LIMITS[16] = {WHOLE, 1, 2, 3, 4, 5, 7, 9, 13, 16, 31, 64, 100, 257, 1000, WHOLE};
inline constexpr size_t SPAN_LIMITS[16] = {WHOLE, 1, 1, 2, 3, 4, 6, 8, 12, 17, 32, 33, 64, 250, 300, WHOLE};

inline cut_shape shape_from(uint8_t b) { return {PIECE_LIMITS[b & 15], SPAN_LIMITS[b >> 4]}; }

inline fuzz_header read_header(std::span<const uint8_t> in) {
  uint8_t h[HEADER_SIZE] = {};
  for (size_t i = 0; i < HEADER_SIZE && i < in.size(); ++i) h[i] = in[i];
  fuzz_header f;
  f.p.dict_size = static_cast<uint16_t>(512 + (h[0] | h[1] << 8) % 65024);
  f.p.max_string_len = static_cast<uint16_t>(6 + h[2] % 245);
  f.p.char_bits = static_cast<uint16_t>(1 + (h[3] & 7));
  f.p.escape = (h[3] & 8) ? zorv::escape_rule::mod_256 : zorv::escape_rule::mod_alphabet;
  f.first = shape_from(h[4]);
  f.second = shape_from(h[5]);
  f.flush_rate = h[6];
  f.seed = static_cast<uint32_t>(h[7] | h[8] << 8 | h[9] << 16 | uint32_t(h[10]) << 24);
  return f;
}

inline std::span<const uint8_t> payload(std::span<const uint8_t> in) {
  return in.size() > HEADER_SIZE ? in.subspan(HEADER_SIZE) : std::span<const uint8_t>{};
}

// The octets a header for these choices consists of; the seed tool writes them.
inline std::vector<uint8_t> header_octets(uint16_t dict_size, uint16_t max_string_len, uint16_t char_bits,
                                          zorv::escape_rule escape, uint8_t first, uint8_t second,
                                          uint8_t flush_rate, uint32_t seed) {
  const uint16_t d = static_cast<uint16_t>(dict_size - 512);
  return {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(max_string_len - 6),
          static_cast<uint8_t>((char_bits - 1) | (escape == zorv::escape_rule::mod_256 ? 8 : 0)),
          first, second, flush_rate,
          static_cast<uint8_t>(seed), static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed >> 16),
          static_cast<uint8_t>(seed >> 24)};
}

// splitmix64: every seed, zero included, gives a usable sequence.
struct cut_points {
  uint64_t state;

  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // 1 .. limit, capped at what is left.
  size_t piece(size_t limit, size_t left) {
    const size_t n = limit == WHOLE ? left : 1 + static_cast<size_t>(next() % limit);
    return n < left ? n : left;
  }
  // 0 .. limit; `room` when the limit is WHOLE.
  size_t span(size_t limit, size_t room) {
    return limit == WHOLE ? room : static_cast<size_t>(next() % (limit + 1));
  }
};

// A run's cutting: input pieces and output spans drawn by `cuts` within
// `shape`, and flushes at drawn input positions, about one in every
// 32768 / flush_rate octets (none for rate 0).
inline zorv_test::cutting cutting_from(cut_points& cuts, cut_shape shape, size_t input_size = 0,
                                       uint8_t flush_rate = 0) {
  zorv_test::cutting c;
  c.pieces = [&cuts, shape](size_t left) { return cuts.piece(shape.max_piece, left); };
  c.spans = [&cuts, shape](size_t enough) { return cuts.span(shape.max_span, enough); };
  if (flush_rate != 0) {
    for (size_t pos = cuts.next() % (65536 / flush_rate); pos <= input_size;
         pos += 1 + cuts.next() % (65536 / flush_rate)) {
      c.flushes.push_back(pos);
    }
  }
  return c;
}

}  // namespace zorv_fuzz
