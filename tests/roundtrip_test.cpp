// Round trips over the parameter grid: every dictionary size class, string
// length and character size, both escape rules, over each kind of data. Each trip
// checks the decoded octets, the encoder's counters against the stream it
// wrote, and, where the data is rich enough, that the dictionary filled (and
// so reclaimed), the width reached its widest and the mode switched often.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support/checked_run.h"
#include "support/core_run.h"
#include "support/generators.h"

namespace {

using namespace zorv_test;

// Enough for a 512-entry dictionary to fill and reclaim many times over.
constexpr size_t GRID_SIZE = 40000;
// Text for the widest dictionary: hundreds of KB of a large vocabulary, so
// that entries keep coming past slot 32768.
constexpr size_t WIDE_TEXT_SIZE = 400000;
constexpr uint32_t WIDE_VOCABULARY = 20000;

// What the rows are expected to reach. Runs make few, long entries, and with
// two-bit or one-bit characters the strings of up to six characters are
// fewer than the slots, so the claims leave those out.
bool claims_full(uint16_t p1, uint16_t p2, uint16_t p3, data_kind k, bool wide_text) {
  if (wide_text) return p2 >= 32 && p3 >= 3;
  return p1 <= 1024 && p3 >= 3 && k != data_kind::runs && k != data_kind::few;
}
bool claims_widest(uint16_t p3, bool wide_text) { return wide_text && p3 >= 4; }
// Random stretches cost more as codewords, the others less, once each
// character has enough bits that random data does not compress.
bool claims_switching(uint16_t p3, data_kind k) { return k == data_kind::mixture && p3 >= 3; }

// One round trip through the stream objects, checked against the cores.
void check_round_trip(const zorv::params& p, const octets& in, data_kind k, bool wide_text) {
  const stream_run enc = encode_checked(p, in);
  ASSERT_EQ(enc.state, zorv::status::finished);
  const stream_run dec = decode_checked(p, enc.out);
  ASSERT_EQ(dec.state, zorv::status::finished);
  EXPECT_TRUE(dec.out == reduced(in, p.char_bits)) << "decoded output differs";
  EXPECT_EQ(enc.octets_in, static_cast<int64_t>(in.size()));
  const command_counts commands = count_commands(p, enc.out);
  EXPECT_TRUE(commands.decoded);
  EXPECT_EQ(static_cast<int64_t>(enc.out.size()), enc.report_bytes_out + commands.uncounted());

  const bool full = claims_full(p.dict_size, p.max_string_len, p.char_bits, k, wide_text);
  const bool widest = claims_widest(p.char_bits, wide_text);
  if (full || widest) {
    core_encoder core = start_core_encoder(p);
    core_encode(core, in);
    core_end(core);
    EXPECT_TRUE(core.stream == enc.out) << "the core and the stream object disagree";
    if (full) {
      EXPECT_TRUE(probe(core).dict.dict_full) << "dictionary never filled";
    }
    if (widest) {
      EXPECT_EQ(probe(core).width.code_bits, 16u);
    }
  }
  if (claims_switching(p.char_bits, k)) {
    EXPECT_GE(commands.ecm, 3u) << "too few mode switches";
  }
}

using grid_row = std::tuple<uint16_t, zorv::escape_rule, data_kind>;

class RoundTripGrid : public testing::TestWithParam<grid_row> {};

TEST_P(RoundTripGrid, DecodesToTheReducedInputWithMatchingCounters) {
  const auto [p1, escape, kind] = GetParam();
  const bool wide_text = p1 == 65535 && kind == data_kind::text;
  const octets in = wide_text ? text_like(WIDE_TEXT_SIZE, 65535, WIDE_VOCABULARY)
                              : make_data(kind, GRID_SIZE, 1000 + static_cast<uint64_t>(kind));
  for (uint16_t p2 : {6, 32, 250}) {
    for (uint16_t p3 = 1; p3 <= 8; ++p3) {
      SCOPED_TRACE("P2=" + std::to_string(p2) + " P3=" + std::to_string(p3));
      check_round_trip({p1, p2, p3, escape}, in, kind, wide_text);
    }
  }
}

std::string row_name(const testing::TestParamInfo<grid_row>& info) {
  const auto [p1, escape, kind] = info.param;
  return "P1_" + std::to_string(p1) + "_" + escape_name(escape) + "_" +
         kind_name(kind);
}

INSTANTIATE_TEST_SUITE_P(
    Grid, RoundTripGrid,
    testing::Combine(testing::Values<uint16_t>(512, 513, 600, 1024, 2048, 4096, 65535),
                     testing::Values(zorv::escape_rule::mod_256, zorv::escape_rule::mod_alphabet),
                     testing::Values(data_kind::random, data_kind::text, data_kind::runs,
                                     data_kind::mixture, data_kind::few)),
    row_name);

// Short inputs around the first mode test and the empty input: the counters
// still account for every octet of the stream.
TEST(RoundTripShort, LengthsAroundTheFirstModeTest) {
  for (size_t n : {0, 1, 2, 63, 64, 65, 66, 67, 68, 69, 200}) {
    for (data_kind k : {data_kind::text, data_kind::few, data_kind::runs}) {
      SCOPED_TRACE(std::string(kind_name(k)) + " n=" + std::to_string(n));
      check_round_trip({}, make_data(k, n, 7 + n), k, false);
    }
  }
}

}  // namespace
