// The runs of stream_run.h inside gtest tests: a run in which a call broke
// its result contract fails the test, saying which call and which rule.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <utility>

#include "support/stream_run.h"

namespace zorv_test {

inline stream_run encode_checked(const zorv::params& p, std::span<const uint8_t> in, cutting c = {}) {
  stream_run r = encode_run(p, in, std::move(c));
  EXPECT_EQ(r.problem, "") << "an encoder call broke its contract";
  return r;
}

inline stream_run decode_checked(const zorv::params& p, std::span<const uint8_t> stream, cutting c = {}) {
  stream_run r = decode_run(p, stream, std::move(c));
  EXPECT_EQ(r.problem, "") << "a decoder call broke its contract";
  return r;
}

}  // namespace zorv_test
