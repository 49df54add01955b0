// What the coding fuzz targets share: how an input's first octets choose the
// parameters and the cutting of the work into calls, a small generator for
// the cut points, and drivers that push a whole stream through an encoder or
// a decoder in drawn pieces.
//
// Input layout (missing header octets count as zero):
//   [0..1]  dict_size       512 + (little-endian value mod 65024)
//   [2]     max_string_len  6 + (octet mod 245)
//   [3]     char_bits       1 + (octet & 7); bit 3 picks the escape rule mod_256
//   [4]     first cut shape: low nibble the input pieces, high nibble the output spans
//   [5]     second cut shape, the same way
//   [6]     flush rate: after each piece a flush with probability octet / 256
//   [7..10] seed of the cut points, little endian
//   [11..]  the payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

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

// The output room of one call. No room is an empty span with no memory
// behind it, as a caller with nothing to offer would pass.
inline std::span<uint8_t> room_span(std::vector<uint8_t>& room) {
  return room.empty() ? std::span<uint8_t>{} : std::span<uint8_t>(room);
}

// What a decoder made of a whole stream.
struct decode_outcome {
  std::vector<uint8_t> out;
  zorv::status state = zorv::status::ok;
  uint16_t error_value = 0;
  int64_t octets_in = 0;
  int64_t octets_out = 0;
};

// Room a decoder call can need for what it is handed: a cut codeword may be
// finished by one octet and every octet may complete a few codewords.
inline size_t decode_room(const zorv::params& p, size_t in_size) {
  return (in_size + 2) * 3 * p.max_string_len;
}

// Decodes `stream` with pushes cut by `shape`. After every call, `each_call`
// sees the decoder, to check what must hold at every point.
template <typename Each>
decode_outcome decode_in_pieces(const zorv::params& p, std::span<const uint8_t> stream, cut_shape shape,
                                cut_points& cuts, Each each_call) {
  zorv::decoder dec(p);
  FUZZ_CHECK(dec.state() == zorv::status::ok);
  decode_outcome r;
  std::vector<uint8_t> room;
  bool stalled = false;  // the latest call did nothing: the next one gets room
  size_t pos = 0;
  // A piece of the stream at a time; each is pushed until it is taken and
  // everything it decodes is handed out.
  while (pos < stream.size() && dec.state() == zorv::status::ok) {
    const size_t n = cuts.piece(shape.max_piece, stream.size() - pos);
    std::span<const uint8_t> piece = stream.subspan(pos, n);
    for (;;) {
      size_t span = cuts.span(shape.max_span, decode_room(p, piece.size()));
      if (stalled && span == 0) span = 1;
      room.assign(span, 0);
      const zorv::result c = dec.push(piece, room_span(room));
      FUZZ_CHECK(c.consumed <= piece.size() && c.produced <= span);
      r.out.insert(r.out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(c.produced));
      piece = piece.subspan(c.consumed);
      pos += c.consumed;
      stalled = c.consumed == 0 && c.produced == 0;
      each_call(dec);
      if (c.state != zorv::status::more_output) break;
      // A call with room and input always gets somewhere.
      FUZZ_CHECK(!stalled || span == 0);
    }
  }
  while (dec.state() == zorv::status::ok) {
    size_t span = cuts.span(shape.max_span, decode_room(p, 0));
    if (stalled && span == 0) span = 1;
    room.assign(span, 0);
    const zorv::result c = dec.finish(room_span(room));
    FUZZ_CHECK(c.consumed == 0 && c.produced <= span);
    r.out.insert(r.out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(c.produced));
    stalled = c.produced == 0;
    each_call(dec);
    if (c.state != zorv::status::more_output) break;
    FUZZ_CHECK(!stalled || span == 0);
  }
  r.state = dec.state();
  r.error_value = dec.error_value();
  r.octets_in = dec.octets_in();
  r.octets_out = dec.octets_out();
  return r;
}

}  // namespace zorv_fuzz
