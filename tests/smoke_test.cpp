// The stream objects end to end: a round trip through separate pushes.
#include <gtest/gtest.h>

#include <vector>

#include "zorv/zorv.h"

// Encodes 5000 octets of a repeating pattern that shifts by one every 700, decodes the stream and
// compares. In each direction push comes first and finish then writes into the rest of the same
// buffer, so the two produced counts add up to the full length.
TEST(Smoke, RoundTripThroughTheStreamObjects) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<uint8_t>("abcab"[i % 5] + i / 700));
  zorv::params p;
  zorv::encoder enc(p);
  ASSERT_EQ(enc.state(), zorv::status::ok);
  std::vector<uint8_t> wire(zorv::encoder_bound(data.size()));
  zorv::result r = enc.push(data, wire);
  ASSERT_EQ(r.state, zorv::status::ok);
  size_t n = r.produced;
  r = enc.finish(std::span(wire).subspan(n));
  ASSERT_EQ(r.state, zorv::status::finished);
  n += r.produced;
  EXPECT_LT(n, data.size());
  zorv::decoder dec(p);
  std::vector<uint8_t> back(data.size() + 300);
  r = dec.push(std::span(wire).first(n), back);
  ASSERT_EQ(r.state, zorv::status::ok);
  size_t m = r.produced;
  r = dec.finish(std::span(back).subspan(m));
  ASSERT_EQ(r.state, zorv::status::finished);
  back.resize(m + r.produced);
  EXPECT_EQ(back, data);
}
