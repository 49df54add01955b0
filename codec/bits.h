// The bit layer of compressed mode.
//
// Codewords of 1 to 16 bits leave least significant bit first: bit 0 of a
// codeword goes into the lowest free bit of the current octet, and a codeword
// may span up to three octets. A zero-width put completes the current octet
// with zero bits; a zero-width get discards the unread rest of it.
#pragma once

#include <cstdint>

namespace zorv {

struct packer {
  uint32_t pack_bits = 0;   // bits given to put_code but not yet written, low pack_count bits
  uint32_t pack_count = 0;  // 0 to 7 between calls
};

struct unpacker {
  uint32_t unpack_bits = 0;   // bits read but not yet returned, low unpack_count bits
  uint32_t unpack_count = 0;  // 0 to 7 between codewords, up to 15 after a short read
};

// Input octets for get_code: the part of the stream handed in so far.
struct octet_reader {
  const uint8_t* next;
  const uint8_t* end;
};

constexpr uint32_t CODE_INCOMPLETE = 0xFFFFFFFF;

// Appends the low n bits of value (n = 0: completes the octet) at out.
// Returns the number of octets written: 0 to 2, since at most 7 bits are
// pending before the call. The octet after the last one written may be
// overwritten with scratch.
// REQUIRES: value < 2^n, n <= 16; room for 2 octets at out.
inline uint32_t put_code(packer& p, uint32_t value, uint32_t n, uint8_t*& out) {
  if (n == 0) {
    if (p.pack_count == 0) return 0;
    n = 8 - p.pack_count;
  }
  const uint32_t bits = p.pack_bits | (value << p.pack_count);
  const uint32_t count = p.pack_count + n;
  const uint32_t written = count / 8;
  // Both octets are stored and `written` of them kept: no branch on a count
  // that follows the data.
  out[0] = static_cast<uint8_t>(bits);
  out[1] = static_cast<uint8_t>(bits >> 8);
  out += written;
  p.pack_bits = bits >> (8 * written);
  p.pack_count = count % 8;
  return written;
}

// Takes the next n bits (n = 0: discards the rest of the current octet and
// returns 0). Returns CODE_INCOMPLETE when the octets handed in end before the
// codeword does; the octets read stay pending, so the same call can be made
// again once more input has arrived. A discard comes only right after a
// complete codeword, when fewer than 8 bits are pending: all of them are the
// rest of the octet that codeword ended in.
inline uint32_t get_code(unpacker& u, uint32_t n, octet_reader& in) {
  if (n == 0) {
    u.unpack_bits = 0;
    u.unpack_count = 0;
    return 0;
  }
  if (u.unpack_count < n && in.end - in.next >= 2) {
    // The one or two octets needed, taken at once.
    const uint32_t need = (n - u.unpack_count + 7) / 8;
    const uint32_t word = (in.next[0] | uint32_t{in.next[1]} << 8) & ((1u << (8 * need)) - 1);
    u.unpack_bits |= word << u.unpack_count;
    u.unpack_count += 8 * need;
    in.next += need;
  }
  while (u.unpack_count < n) {
    if (in.next == in.end) return CODE_INCOMPLETE;
    u.unpack_bits |= static_cast<uint32_t>(*in.next++) << u.unpack_count;
    u.unpack_count += 8;
  }
  uint32_t value = u.unpack_bits & ((1u << n) - 1);
  u.unpack_bits >>= n;
  u.unpack_count -= n;
  return value;
}

}  // namespace zorv
