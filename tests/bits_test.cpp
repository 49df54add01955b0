// The bit layer: codewords packed least significant bit first, zero-width
// flush and discard, a codeword cut by the end of the input, and a seeded
// round trip of every width.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/bits.h"
#include "support/bit_writer.h"
#include "support/hex.h"

namespace zorv {
namespace {

using bytes = std::vector<uint8_t>;
using zorv_test::hex;

// A packer writing into a buffer with room to spare.
struct sink {
  packer pack;
  uint8_t buffer[64] = {};
  uint8_t* out = buffer;
  uint32_t put(uint32_t value, uint32_t n) { return put_code(pack, value, n, out); }
  bytes written() const { return bytes(buffer + 0, static_cast<const uint8_t*>(out)); }
};

TEST(Packer, ThreeCodewordsOfThreeBitsThenAFlush) {
  sink s;
  EXPECT_EQ(s.put(5, 3), 0u);  // bits 0-2
  EXPECT_EQ(s.put(6, 3), 0u);  // bits 3-5
  EXPECT_EQ(s.put(1, 3), 1u);  // bits 6-7, and one bit of the next octet
  EXPECT_EQ(s.pack.pack_count, 1u);
  EXPECT_EQ(s.put(0, 0), 1u);  // the last bit of 1 and seven fill bits
  EXPECT_EQ(hex(s.written()), "75 00");
  EXPECT_EQ(s.pack.pack_count, 0u);
}

TEST(Packer, NineBitCodewordAtAnOctetBoundaryLeavesOneBitPending) {
  sink s;
  EXPECT_EQ(s.put(0x103, 9), 1u);
  EXPECT_EQ(hex(s.written()), "03");
  EXPECT_EQ(s.pack.pack_count, 1u);
  EXPECT_EQ(s.pack.pack_bits, 1u);
  EXPECT_EQ(s.put(0, 0), 1u);
  EXPECT_EQ(hex(s.written()), "03 01");
}

TEST(Packer, SixteenBitCodewordWithThreeBitsPendingWritesTwoOctets) {
  sink s;
  EXPECT_EQ(s.put(0b101, 3), 0u);
  EXPECT_EQ(s.put(0xABCD, 16), 2u);
  EXPECT_EQ(s.pack.pack_count, 3u);
  // 0xABCD << 3 | 0b101 = 0x55E6D: octets 6D 5E, and 0b101 still pending.
  EXPECT_EQ(hex(s.written()), "6D 5E");
  EXPECT_EQ(s.pack.pack_bits, 0b101u);
  EXPECT_EQ(s.put(0, 0), 1u);
  EXPECT_EQ(hex(s.written()), "6D 5E 05");
}

TEST(Packer, ZeroWidthPutWithNothingPendingWritesNothing) {
  sink s;
  EXPECT_EQ(s.put(0, 0), 0u);
  EXPECT_EQ(s.out, s.buffer);
  s.put(0xFF, 8);
  EXPECT_EQ(s.put(0, 0), 0u);  // an exact octet leaves nothing pending either
  EXPECT_EQ(hex(s.written()), "FF");
}

TEST(Unpacker, EndOfInputInsideACodewordKeepsTheOctetPending) {
  const uint8_t stream[] = {0x03};
  unpacker u;
  octet_reader in{stream, stream + 1};
  EXPECT_EQ(get_code(u, 9, in), CODE_INCOMPLETE);
  EXPECT_EQ(in.next, in.end);
  EXPECT_EQ(u.unpack_count, 8u);  // the octet read stays whole
  EXPECT_EQ(get_code(u, 8, in), 0x03u);
  EXPECT_EQ(u.unpack_count, 0u);
}

TEST(Unpacker, TheSameCallCompletesOnceMoreInputArrives) {
  const uint8_t stream[] = {0x03, 0x01};
  unpacker u;
  octet_reader in{stream, stream + 1};
  EXPECT_EQ(get_code(u, 9, in), CODE_INCOMPLETE);
  in.end = stream + 2;
  EXPECT_EQ(get_code(u, 9, in), 0x103u);
}

TEST(Unpacker, DiscardAfterANineBitReadDropsTheRestOfTheSecondOctet) {
  const uint8_t stream[] = {0x03, 0x81, 0x5A};
  unpacker u;
  octet_reader in{stream, stream + 3};
  EXPECT_EQ(get_code(u, 9, in), 0x103u);  // 0x03 and bit 0 of 0x81
  EXPECT_EQ(u.unpack_count, 7u);
  EXPECT_EQ(get_code(u, 0, in), 0u);
  EXPECT_EQ(u.unpack_count, 0u);
  EXPECT_EQ(get_code(u, 8, in), 0x5Au);  // starts at the third octet
}

TEST(Unpacker, ReadsWhatTheIndependentWriterWrites) {
  zorv_test::bit_writer w;
  w.code(0x103, 9).code(5, 3).code(0x7FFF, 15).fill().code(0xBEEF, 16).code(1, 1);
  const bytes stream = w.bytes();
  unpacker u;
  octet_reader in{stream.data(), stream.data() + stream.size()};
  EXPECT_EQ(get_code(u, 9, in), 0x103u);
  EXPECT_EQ(get_code(u, 3, in), 5u);
  EXPECT_EQ(get_code(u, 15, in), 0x7FFFu);
  get_code(u, 0, in);
  EXPECT_EQ(get_code(u, 16, in), 0xBEEFu);
  EXPECT_EQ(get_code(u, 1, in), 1u);
  EXPECT_EQ(get_code(u, 7, in), 0u);  // fill
  EXPECT_EQ(get_code(u, 1, in), CODE_INCOMPLETE);
}

TEST(PackerUnpacker, RandomWidthsRoundTrip) {
  std::mt19937 rng(20240613);
  struct item {
    uint32_t value, width;  // width 0: a flush on the writer's side, a discard on the reader's
  };
  std::vector<item> items;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t width = rng() % 17;  // 0 .. 16
    const uint32_t value = width == 0 ? 0 : rng() & ((1u << width) - 1);
    items.push_back({value, width});
  }
  bytes stream(items.size() * 2 + 2);
  packer p;
  uint8_t* out = stream.data();
  size_t counted = 0;
  for (const item& it : items) counted += put_code(p, it.value, it.width, out);
  counted += put_code(p, 0, 0, out);
  stream.resize(static_cast<size_t>(out - stream.data()));
  EXPECT_EQ(counted, stream.size());

  // The same stream from the independent writer.
  zorv_test::bit_writer w;
  for (const item& it : items) {
    if (it.width == 0) {
      w.fill();
    } else {
      w.code(it.value, it.width);
    }
  }
  EXPECT_EQ(w.bytes(), stream);

  unpacker u;
  octet_reader in{stream.data(), stream.data() + stream.size()};
  size_t wrong = 0;
  for (const item& it : items) {
    if (get_code(u, it.width, in) != it.value) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_LT(u.unpack_count, 8u);
  EXPECT_EQ(in.next, in.end);
}

}  // namespace
}  // namespace zorv
