// The decoder's fast path spells each string into 8-octet words and stores
// them whole. These round trips give it strings of every length from one
// octet to the longest an entry holds, across the word boundaries, with
// room to spare so that it is the fast path that writes them; a word stored
// in the wrong octet order shows as the first octet that differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zorv/zorv.h"

namespace {

using octets = std::vector<uint8_t>;

// A phrase said again and again: each saying lengthens the strings the
// dictionary holds by about one character, up to the longest allowed, and
// the phrase's 43 distinct positions start strings at every offset.
octets repeated_phrase(size_t times) {
  const std::string phrase = "the quick brown fox jumps over the lazy dog ";
  octets text;
  for (size_t i = 0; i < times; ++i) text.insert(text.end(), phrase.begin(), phrase.end());
  return text;
}

octets encode_all(const zorv::params& p, const octets& in) {
  zorv::encoder enc(p);
  octets wire(zorv::encoder_bound(in.size()));
  const zorv::result pushed = enc.push(in, wire);
  EXPECT_EQ(pushed.state, zorv::status::ok);
  const zorv::result done = enc.finish(std::span(wire).subspan(pushed.produced));
  EXPECT_EQ(done.state, zorv::status::finished);
  wire.resize(pushed.produced + done.produced);
  return wire;
}

// Decodes in one push into all the room the stream can need.
octets decode_all(const zorv::params& p, const octets& wire) {
  zorv::decoder dec(p);
  octets out(zorv::decoder_bound(wire.size(), p));
  const zorv::result pushed = dec.push(wire, out);
  EXPECT_EQ(pushed.state, zorv::status::ok);
  EXPECT_EQ(pushed.consumed, wire.size());
  const zorv::result done = dec.finish(std::span(out).subspan(pushed.produced));
  EXPECT_EQ(done.state, zorv::status::finished);
  out.resize(pushed.produced + done.produced);
  return out;
}

size_t first_difference(const octets& a, const octets& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST(StringWords, EveryStringLengthRoundTrips) {
  // Longest strings below, at and just past one and two words, and the widest.
  const uint16_t max_lens[] = {6, 7, 8, 9, 15, 16, 17, 32, 250};
  for (const uint16_t max_len : max_lens) {
    SCOPED_TRACE("max_string_len " + std::to_string(max_len));
    zorv::params p;
    p.dict_size = 4096;
    p.max_string_len = max_len;
    const octets text = repeated_phrase(max_len + 40u);
    const octets wire = encode_all(p, text);
    ASSERT_LT(wire.size(), text.size() / 2) << "the text went through compressed mode too little";
    const octets back = decode_all(p, wire);
    EXPECT_EQ(back.size(), text.size());
    EXPECT_EQ(first_difference(back, text), text.size()) << "first octet that differs";
  }
}

}  // namespace
