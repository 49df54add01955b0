// Every prefix of a valid stream is what a link delivers when it drops: it
// must decode, without error, to a prefix of the original input. The one
// exception is a prefix that ends on an escape octet in transparent mode,
// whose command never arrived; finish() rejects it with 65535.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/checked_run.h"
#include "support/core_run.h"
#include "support/generators.h"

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

struct prefix_case {
  const char* name;
  zorv::params p;
  uint64_t seed;
};

const prefix_case cases[] = {
    {"defaults", {2048, 32, 8, zorv::escape_rule::mod_alphabet}, 11},
    {"small dictionary, short strings", {512, 6, 8, zorv::escape_rule::mod_256}, 12},
    {"odd size, long strings, 7-bit", {600, 250, 7, zorv::escape_rule::mod_alphabet}, 13},
    {"4-bit characters, escape modulo 256", {1024, 32, 4, zorv::escape_rule::mod_256}, 14},
    {"6-bit characters", {513, 32, 6, zorv::escape_rule::mod_alphabet}, 15},
};

TEST(Prefix, EveryPrefixDecodesToAPrefixOfTheInput) {
  for (const prefix_case& c : cases) {
    SCOPED_TRACE(c.name);
    const octets in = switching_data(c.seed);
    const octets expected = reduced(in, c.p.char_bits);
    const stream_run enc = encode_checked(c.p, in);
    const octets& stream = enc.out;

    // The whole stream, and how many escape octets it carries: one before
    // each EID and each ECM, the octets the report's count leaves out.
    const stream_run whole = decode_checked(c.p, stream);
    ASSERT_EQ(whole.state, zorv::status::finished);
    ASSERT_TRUE(whole.out == expected);
    const command_counts commands = count_commands(c.p, stream);
    ASSERT_TRUE(commands.decoded);
    const int64_t surplus = commands.uncounted();
    ASSERT_EQ(static_cast<int64_t>(stream.size()), enc.report_bytes_out + surplus);

    size_t eid_at_error = 0, ecm_at_error = 0;
    size_t last_len = 0;
    for (size_t len = 0; len <= stream.size(); ++len) {
      SCOPED_TRACE("prefix " + std::to_string(len) + " of " + std::to_string(stream.size()));
      const stream_run r = decode_checked(c.p, std::span(stream).first(len));
      ASSERT_LE(r.out.size(), expected.size());
      ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), expected.begin())) << "not a prefix of the input";
      ASSERT_GE(r.out.size(), last_len) << "a longer prefix decoded to less";
      last_len = r.out.size();
      EXPECT_EQ(r.octets_in, static_cast<int64_t>(len));
      if (r.state == zorv::status::finished) continue;
      // Only finish() may reject it, for the one value no push reports.
      ASSERT_EQ(r.state, zorv::status::malformed);
      ASSERT_EQ(r.error_value, 65535);
      ASSERT_EQ(decode_checked(c.p, std::span(stream).first(len), {.finish = false}).state, zorv::status::ok)
          << "push() rejected a prefix of a valid stream";
      // The octet that did not arrive must be a command the encoder sends.
      ASSERT_LT(len, stream.size());
      const uint8_t command = stream[len];
      ASSERT_TRUE(command == 0 || command == 1) << "stopped before octet " << int{command};
      (command == 1 ? eid_at_error : ecm_at_error) += 1;
      // With the command added the prefix decodes again: after EID the
      // escaped character itself, the octet before the command.
      const stream_run next = decode_checked(c.p, std::span(stream).first(len + 1));
      ASSERT_EQ(next.state, zorv::status::finished);
      if (command == 1) {
        ASSERT_EQ(next.out.size(), r.out.size() + 1);
        EXPECT_EQ(next.out.back(), stream[len - 1]);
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
    // The stream length after each character, from a push of one octet at a time.
    std::vector<size_t> ends;
    const stream_run enc = encode_checked(c.p, in, {.pieces = fixed_size(1), .finish = false,
                                                    .each_call = [&](const zorv::result& r) {
                                                      const size_t before = ends.empty() ? 0 : ends.back();
                                                      ends.push_back(before + r.produced);
                                                    }});
    const octets& stream = enc.out;
    ASSERT_EQ(ends.size(), in.size()) << "a push of one octet needed more than one call";
    size_t exact = 0;
    for (size_t i = 0; i < ends.size(); i += 7) {
      SCOPED_TRACE("after character " + std::to_string(i + 1));
      const stream_run r = decode_checked(c.p, std::span(stream).first(ends[i]));
      ASSERT_EQ(r.state, zorv::status::finished) << "the stream after a whole character ends on an escape";
      ASSERT_LE(r.out.size(), i + 1);
      ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), expected.begin()));
      if (r.out.size() == i + 1) ++exact;
    }
    // Transparent stretches deliver every character at once.
    EXPECT_GT(exact, 0u);
  }
}

}  // namespace
