// A push large enough that the decoder copies strings from what it wrote
// earlier in the same call, against the same stream fed in pieces too small
// for that: the octets written and how the stream ends are the same, for
// dictionaries that fill and reclaim, strings of every length up to
// max_string_len, dictionaries larger than the table of places, and damaged
// streams (the error, and how far the decoder read and wrote).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/checked_run.h"
#include "support/core_run.h"
#include "support/generators.h"

namespace {

using namespace zorv_test;

struct copy_case {
  const char* name;
  zorv::params p;
  data_kind kind;
  size_t size;
};

const copy_case copy_cases[] = {
    {"small dictionary, text", {512, 32, 8, zorv::escape_rule::mod_alphabet}, data_kind::text, 300000},
    {"longest strings, runs", {600, 250, 8, zorv::escape_rule::mod_alphabet}, data_kind::runs, 800000},
    {"shortest strings, mixture", {512, 6, 8, zorv::escape_rule::mod_256}, data_kind::mixture, 200000},
    {"defaults, mixture", {2048, 32, 8, zorv::escape_rule::mod_alphabet}, data_kind::mixture, 600000},
    {"dictionary beyond the table, text", {9000, 40, 8, zorv::escape_rule::mod_256}, data_kind::text, 900000},
    {"7-bit, few symbols", {1024, 32, 7, zorv::escape_rule::mod_256}, data_kind::few, 200000},
};

// Every row's stream, and a quarter of it, is long enough for one push to
// keep places (8 input octets per entry, up to 4096 entries); 64-octet
// pushes are far below that.
cutting small_pushes() { return {fixed_size(64), {}}; }

TEST(DecoderCopy, OnePushGivesWhatSmallPushesGive) {
  for (const copy_case& c : copy_cases) {
    SCOPED_TRACE(c.name);
    const octets in = make_data(c.kind, c.size, 61);
    const octets stream = encode_checked(c.p, in).out;
    const stream_run whole = decode_checked(c.p, stream);
    const stream_run small = decode_checked(c.p, stream, small_pushes());
    EXPECT_EQ(whole.state, zorv::status::finished);
    EXPECT_TRUE(whole.out == reduced(in, c.p.char_bits)) << "one push decodes wrongly";
    EXPECT_TRUE(small.out == whole.out);
    // The rows are meant to reclaim entries: otherwise no place is ever
    // left behind by an entry made again.
    core_decoder core = start_core_decoder(c.p);
    core_decode(core, stream);
    EXPECT_TRUE(probe(core).dict.dict_full);
  }
}

// More than 16 MiB written in one call: places are kept as offsets below
// that, and decoding goes on past it without them.
TEST(DecoderCopy, OnePushOfMoreThan16MiB) {
  const zorv::params p = make_params();
  const octets block = text_like(300000, 64);
  octets in;
  while (in.size() < (size_t{17} << 20)) in.insert(in.end(), block.begin(), block.end());
  const octets stream = encode_checked(p, in).out;
  zorv::decoder dec(p);
  octets out(in.size() + 1);
  const zorv::result r = dec.push(stream, out);
  EXPECT_EQ(r.state, zorv::status::ok);
  EXPECT_EQ(r.consumed, stream.size());
  ASSERT_EQ(r.produced, in.size());
  out.resize(r.produced);
  EXPECT_TRUE(out == in);
}

// A stream whose first half is valid and the rest damaged in one of a few
// ways: octets changed, a stretch of random octets, a stretch repeated.
octets damage(const octets& stream, std::mt19937_64& rng) {
  octets s = stream;
  const size_t from = s.size() / 2 + rng() % (s.size() / 2);
  switch (rng() % 3) {
    case 0:
      for (int i = 0; i < 3; ++i) s[from + rng() % (s.size() - from)] ^= static_cast<uint8_t>(1 + rng() % 255);
      break;
    case 1:
      for (size_t i = from; i < std::min<size_t>(s.size(), from + 1 + rng() % 400); ++i) s[i] = static_cast<uint8_t>(rng());
      break;
    default: {
      const size_t len = 1 + rng() % 300;
      const size_t src = rng() % from;
      s.insert(s.begin() + static_cast<ptrdiff_t>(from), stream.begin() + static_cast<ptrdiff_t>(src),
               stream.begin() + static_cast<ptrdiff_t>(std::min(stream.size(), src + len)));
    }
  }
  return s;
}

TEST(DecoderCopy, DamagedStreamEndsAtTheSamePlaceInOnePushAsInSmallPushes) {
  std::mt19937_64 rng(62);
  for (const copy_case& c : copy_cases) {
    SCOPED_TRACE(c.name);
    const octets in = make_data(c.kind, c.size / 4, 63);
    const octets stream = encode_checked(c.p, in).out;
    for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE("damaged stream " + std::to_string(i));
      const octets s = damage(stream, rng);
      const stream_run whole = decode_checked(c.p, s);
      const stream_run small = decode_checked(c.p, s, small_pushes());
      EXPECT_EQ(small.state, whole.state);
      EXPECT_EQ(small.error_value, whole.error_value);
      EXPECT_EQ(small.octets_in, whole.octets_in);
      EXPECT_EQ(small.octets_out, whole.octets_out);
      EXPECT_TRUE(small.out == whole.out);
    }
  }
}

}  // namespace
