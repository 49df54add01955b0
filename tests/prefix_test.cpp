// Every prefix of a valid stream is what a link delivers when it drops: it
// must decode, without error, to a prefix of the original input. The one
// exception is a prefix that ends on an escape octet in transparent mode,
// whose command never arrived; finish() rejects it with 65535.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/generators.h"
#include "support/stream_io.h"

namespace {

using namespace zorv_test;

// A few KB that leave and re-enter compressed mode and meet the escape
// character in transparent mode: random stretches between text and runs.
octets switching_data(uint64_t seed) {
  octets in;
  auto add = [&](const octets& piece) { in.insert(in.end(), piece.begin(), piece.end()); };
  add(random_octets(700, seed));
  add(text_like(1400, seed + 1, 150));
  add(random_octets(700, seed + 2));
  add(long_runs(600, seed + 3, 200));
  add(random_octets(500, seed + 4));
  add(text_like(900, seed + 5, 150));
  return in;
}

struct prefix_outcome {
  octets output;      // what push() and finish() wrote
  bool pushed_ok;     // push() took the whole prefix without error
  zorv::status state;  // after finish()
  uint16_t error_value;
  int64_t octets_in;
};

// `room` is the input's length: a prefix that wants more is caught as an
// incomplete push.
prefix_outcome decode_prefix(const zorv::params& p, const octets& stream, size_t len, size_t room) {
  prefix_outcome res{};
  zorv::decoder dec(p);
  std::vector<uint8_t> out(room + 1);
  const zorv::result r = dec.push(std::span(stream).first(len), out);
  res.pushed_ok = r.complete && dec.state() == zorv::status::ok;
  const zorv::result f = dec.finish(std::span(out).subspan(r.produced));
  out.resize(r.produced + f.produced);
  res.output = std::move(out);
  res.state = dec.state();
  res.error_value = dec.error_value();
  res.octets_in = dec.octets_in();
  return res;
}

struct prefix_case {
  const char* name;
  zorv::params p;
  uint64_t seed;
};

const prefix_case cases[] = {
    {"defaults", {2048, 32, 8, zorv::program::zorv4p}, 11},
    {"small dictionary, short strings", {512, 6, 8, zorv::program::zorv4}, 12},
    {"odd size, long strings, 7-bit", {600, 250, 7, zorv::program::zorv4p}, 13},
    {"4-bit characters, escape modulo 256", {1024, 32, 4, zorv::program::zorv4}, 14},
    {"6-bit characters", {513, 32, 6, zorv::program::zorv4p}, 15},
};

TEST(Prefix, EveryPrefixDecodesToAPrefixOfTheInput) {
  for (const prefix_case& c : cases) {
    SCOPED_TRACE(c.name);
    const octets in = switching_data(c.seed);
    const octets expected = reduced(in, c.p.char_bits);
    const encode_result enc = encode_whole(c.p, in);
    const octets& stream = enc.stream;

    // The whole stream, and how many escape octets it carries: one before
    // each EID and each ECM. The counts are the encoder's surplus over its
    // bytes_out, one octet per EID and two per ECM.
    const prefix_outcome whole = decode_prefix(c.p, stream, stream.size(), in.size());
    ASSERT_EQ(whole.state, zorv::status::ok);
    ASSERT_TRUE(whole.output == expected);
    const int64_t surplus = static_cast<int64_t>(stream.size()) - enc.bytes_out;

    size_t eid_at_error = 0, ecm_at_error = 0;
    size_t last_len = 0;
    for (size_t len = 0; len <= stream.size(); ++len) {
      SCOPED_TRACE("prefix " + std::to_string(len) + " of " + std::to_string(stream.size()));
      const prefix_outcome r = decode_prefix(c.p, stream, len, in.size());
      ASSERT_TRUE(r.pushed_ok) << "push() rejected a prefix of a valid stream";
      ASSERT_LE(r.output.size(), expected.size());
      ASSERT_TRUE(std::equal(r.output.begin(), r.output.end(), expected.begin()))
          << "not a prefix of the input";
      ASSERT_GE(r.output.size(), last_len) << "a longer prefix decoded to less";
      last_len = r.output.size();
      EXPECT_EQ(r.octets_in, static_cast<int64_t>(len));
      if (r.state == zorv::status::ok) continue;
      ASSERT_EQ(r.state, zorv::status::bad_codeword);
      ASSERT_EQ(r.error_value, 65535);
      // The octet that did not arrive must be a command the encoder sends.
      ASSERT_LT(len, stream.size());
      const uint8_t command = stream[len];
      ASSERT_TRUE(command == 0 || command == 1) << "stopped before octet " << int{command};
      (command == 1 ? eid_at_error : ecm_at_error) += 1;
      // With the command added the prefix decodes again: after EID the
      // escaped character itself, the octet before the command.
      const prefix_outcome next = decode_prefix(c.p, stream, len + 1, in.size());
      ASSERT_EQ(next.state, zorv::status::ok);
      if (command == 1) {
        ASSERT_EQ(next.output.size(), r.output.size() + 1);
        EXPECT_EQ(next.output.back(), stream[len - 1]);
      }
    }
    EXPECT_EQ(static_cast<int64_t>(eid_at_error + 2 * ecm_at_error), surplus)
        << "prefixes rejected: " << eid_at_error << " before EID, " << ecm_at_error << " before ECM";
    EXPECT_GE(ecm_at_error, 2u) << "the stream should switch into compressed mode more than once";
    EXPECT_GE(eid_at_error, 1u) << "the stream should carry an escaped character";
  }
}

// Cut after each input character: the stream so far never decodes to more
// than the characters pushed, and in transparent mode to exactly those.
TEST(Prefix, StreamSoFarDecodesToNoMoreThanThePushedInput) {
  for (const prefix_case& c : cases) {
    SCOPED_TRACE(c.name);
    const octets in = switching_data(c.seed + 100);
    const octets expected = reduced(in, c.p.char_bits);
    zorv::encoder enc(c.p);
    octets stream;
    std::vector<uint8_t> out(zorv::encoder_bound(1));
    std::vector<size_t> ends;  // stream length after each character
    for (uint8_t o : in) {
      const zorv::result r = enc.push(std::span(&o, 1), out);
      ASSERT_TRUE(r.complete);
      stream.insert(stream.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(r.produced));
      ends.push_back(stream.size());
    }
    size_t exact = 0;
    for (size_t i = 0; i < ends.size(); i += 7) {
      SCOPED_TRACE("after character " + std::to_string(i + 1));
      const prefix_outcome r = decode_prefix(c.p, stream, ends[i], in.size());
      ASSERT_EQ(r.state, zorv::status::ok) << "the stream after a whole character ends on an escape";
      ASSERT_LE(r.output.size(), i + 1);
      ASSERT_TRUE(std::equal(r.output.begin(), r.output.end(), expected.begin()));
      if (r.output.size() == i + 1) ++exact;
    }
    // Transparent stretches deliver every character at once.
    EXPECT_GT(exact, 0u);
  }
}

}  // namespace
