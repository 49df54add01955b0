// The stream objects end to end: a round trip through separate pushes.
#include <gtest/gtest.h>

#include <vector>

#include "zorv/zorv.h"

TEST(Smoke, RoundTripThroughTheStreamObjects) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<uint8_t>("abcab"[i % 5] + i / 700));
  zorv::params p;
  zorv::encoder enc(p);
  ASSERT_EQ(enc.state(), zorv::status::ok);
  std::vector<uint8_t> wire(zorv::encoder_bound(data.size()));
  zorv::result r = enc.push(data, wire);
  ASSERT_TRUE(r.complete);
  size_t n = r.produced;
  r = enc.finish(std::span(wire).subspan(n));
  ASSERT_TRUE(r.complete);
  n += r.produced;
  EXPECT_LT(n, data.size());
  zorv::decoder dec(p);
  std::vector<uint8_t> back(data.size() + 300);
  r = dec.push(std::span(wire).first(n), back);
  ASSERT_TRUE(r.complete);
  size_t m = r.produced;
  r = dec.finish(std::span(back).subspan(m));
  ASSERT_TRUE(r.complete);
  back.resize(m + r.produced);
  EXPECT_EQ(back, data);
}
