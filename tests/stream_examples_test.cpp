// The stream format by example: encoder outputs octet for octet, the
// codeword width around slot 512, the string length limit, FLUSH, both
// escape rules, and the mode test's figures. What the decoder makes of
// streams is in decoder_cases_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/checked_run.h"
#include "support/core_run.h"
#include "support/generators.h"
#include "support/hex.h"
#include "zorv/observe.h"

namespace zorv {
namespace {

using zorv_test::core_decoder;
using zorv_test::core_encoder;
using zorv_test::decode_checked;
using zorv_test::encode_checked;
using zorv_test::from_hex;
using zorv_test::hex;
using zorv_test::make_params;
using zorv_test::repeat;
using zorv_test::stream_run;
using bytes = zorv_test::octets;

constexpr escape_rule both_rules[] = {escape_rule::mod_256, escape_rule::mod_alphabet};

bytes concat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A whole stream, and every mode test as the encoder's hook saw it.
struct encoded {
  stream_run run;
  std::vector<mode_test_figures> tests;
  uint64_t mode_tests = 0;          // the encoder's own count
  mode_test_figures last_test = {};  // and its record of the latest test
};

encoded encode_watched(const bytes& in, const zorv::params& p, zorv_test::size_source pieces = {}) {
  encoded e;
  encoder enc(p);
  set_mode_test_hook(
      enc, [](void* ctx, const mode_test_figures& f) { static_cast<std::vector<mode_test_figures>*>(ctx)->push_back(f); },
      &e.tests);
  e.run = zorv_test::encode_run(enc, in, {std::move(pieces)});
  EXPECT_EQ(e.run.problem, "");
  EXPECT_EQ(e.run.state, status::finished);
  e.mode_tests = mode_tests(enc);
  e.last_test = last_mode_test(enc);
  return e;
}

// ---- Encoder examples -------------------------------------------------------

struct encoder_row {
  const char* name;
  bytes input;
  bytes stream;
  int64_t bytes_out;
};

std::vector<encoder_row> encoder_rows() {
  const bytes ab34 = repeat("ab", 34);
  return {
      {"empty input: empty stream", {}, {}, 0},
      {"one plain octet", from_hex("41"), from_hex("41"), 1},
      // 00 is the escape (then 51), 33 is the escape (then 102); EIDs uncounted.
      {"escapes in transparent mode", from_hex("00 41 33 33 00"), from_hex("00 01 41 33 01 33 00"), 5},
      {"seven characters each meeting the escape of its moment",
       from_hex("00 33 66 99 CC FF 32 00 32"),
       from_hex("00 01 33 01 66 01 99 01 CC 01 FF 01 32 01 00 32"), 9},
      // The last string end is at the 62nd character: no mode test is reached.
      {"ab x33 stays transparent", repeat("ab", 33), repeat("ab", 33), 66},
      // The test at the 68th character switches; the input ends there: FLUSH alone.
      {"ab x34 switches and ends with FLUSH", ab34, concat(ab34, from_hex("00 00 01 00")), 70},
      // Codewords 270 270 272 271 in 9 bits, FLUSH, three fill bits.
      {"ab x50 worked example", repeat("ab", 50), concat(ab34, from_hex("00 00 0E 1D 42 7C 18 00")), 74},
      // 00 at the 67th character ends the switching string: sent with its EID,
      // and the ECM after it uses the advanced escape character 33.
      {"escape character ends the switching string", concat(repeat("ab", 33), from_hex("00")),
       concat(repeat("ab", 33), from_hex("00 01 33 00 01 00")), 69},
  };
}

TEST(EncoderExamples, StreamsOctetForOctet) {
  for (const encoder_row& row : encoder_rows()) {
    for (escape_rule f : both_rules) {
      SCOPED_TRACE(std::string(row.name) + " / " + zorv_test::escape_name(f));
      const stream_run e = encode_checked(make_params(2048, 32, 8, f), row.input);
      EXPECT_EQ(hex(e.out), hex(row.stream));
      EXPECT_EQ(e.octets_in, static_cast<int64_t>(row.input.size()));
      EXPECT_EQ(e.report_bytes_out, row.bytes_out);
      const stream_run d = decode_checked(make_params(2048, 32, 8, f), e.out);
      EXPECT_EQ(d.state, status::finished);
      EXPECT_EQ(hex(d.out), hex(row.input));
    }
  }
}

TEST(EncoderExamples, TheSameStreamHoweverTheInputIsCut) {
  for (const encoder_row& row : encoder_rows()) {
    SCOPED_TRACE(row.name);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{67}}) {
      const stream_run e = encode_checked(make_params(), row.input, {zorv_test::fixed_size(piece)});
      EXPECT_EQ(hex(e.out), hex(row.stream)) << "pieces of " << piece;
      EXPECT_EQ(e.report_bytes_out, row.bytes_out);
    }
  }
}

TEST(EncoderExamples, ModeTestFiguresOfTheWorkedExample) {
  const encoded e = encode_watched(repeat("ab", 50), make_params(2048, 32, 8, escape_rule::mod_256));
  EXPECT_EQ(e.mode_tests, 1u);
  EXPECT_EQ(e.last_test.window_char_bits, 544);
  EXPECT_EQ(e.last_test.window_code_bits, 162);
  EXPECT_EQ(e.last_test.bytes_in, 68);
  EXPECT_EQ(e.last_test.bytes_out, 68);
  ASSERT_EQ(e.tests.size(), 1u);
  EXPECT_EQ(e.tests[0].window_char_bits, 544);
  EXPECT_EQ(e.tests[0].window_code_bits, 162);
  EXPECT_EQ(e.tests[0].bytes_in, 68);
  EXPECT_EQ(e.tests[0].bytes_out, 68);

  EXPECT_EQ(encode_watched(repeat("ab", 33), make_params()).mode_tests, 0u);
  EXPECT_EQ(encode_watched(repeat("ab", 34), make_params()).mode_tests, 1u);
  EXPECT_EQ(encode_watched({}, make_params()).mode_tests, 0u);
}

TEST(EncoderExamples, AfterTheFirstSwitchTestsWaitForMoreThan256Characters) {
  // Stays compressed once it gets there: every later test closes a window of
  // more than 256 characters.
  const encoded e = encode_watched(repeat("ab", 1000), make_params());
  ASSERT_GE(e.tests.size(), 3u);
  EXPECT_GE(e.tests[0].window_char_bits, 8 * 65);
  for (size_t i = 1; i < e.tests.size(); ++i) EXPECT_GT(e.tests[i].window_char_bits, 8 * 256) << i;
}

TEST(EncoderExamples, BothProgramsWriteTheSameStreamsAtEightBitCharacters) {
  std::vector<bytes> inputs = {repeat("ab", 50), from_hex("00 33 66 99 CC FF 32 00 32"),
                               concat(zorv_test::distinct_pairs(3000), repeat("the cat sat ", 400))};
  bytes mixed;
  for (uint32_t i = 0; i < 20000; ++i) mixed.push_back(static_cast<uint8_t>((i * 7 + i / 13) % 251));
  inputs.push_back(mixed);
  for (const bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    for (uint16_t p1 : {512, 2048}) {
      const encoded a = encode_watched(in, make_params(p1, 32, 8, escape_rule::mod_256));
      const encoded b = encode_watched(in, make_params(p1, 32, 8, escape_rule::mod_alphabet));
      EXPECT_EQ(a.run.out, b.run.out);
      EXPECT_EQ(a.run.octets_in, b.run.octets_in);
      EXPECT_EQ(a.run.report_bytes_out, b.run.report_bytes_out);
      EXPECT_EQ(a.tests.size(), b.tests.size());
      EXPECT_EQ(decode_checked(make_params(p1, 32, 8, escape_rule::mod_256), a.run.out).out, in);
    }
  }
}

TEST(EncoderExamples, FlushBetweenTwoPushesKeepsTheStreamDecodable) {
  const bytes first = repeat("ab", 50), second = repeat("abc", 100);
  const stream_run e = encode_checked(make_params(), concat(first, second), {.flushes = {first.size()}});
  ASSERT_EQ(e.flush_ends.size(), 1u);
  // After the flush the stream so far decodes on its own to the first part.
  EXPECT_EQ(decode_checked(make_params(), std::span(e.out).first(e.flush_ends[0])).out, first);
  const stream_run d = decode_checked(make_params(), e.out);
  EXPECT_EQ(d.state, status::finished);
  EXPECT_EQ(d.out, concat(first, second));
}

// ---- Codeword width around slot 512 ----------------------------------------

// A decoder core over a prefix of a stream, to look at its state there.
core_decoder decode_prefix(std::span<const uint8_t> stream, const zorv::params& p) {
  core_decoder d = zorv_test::start_core_decoder(p);
  zorv_test::core_decode(d, stream);
  EXPECT_EQ(zorv_test::probe(d).state, status::ok);
  return d;
}

// The encoder core one character at a time, so a test can look at its state
// between characters.
void step(core_encoder& c, uint8_t octet) { zorv_test::core_encode(c, std::span(&octet, 1)); }

// The n-bit codeword at octet `pos`, least significant bit first.
uint32_t codeword_at(const bytes& stream, size_t pos, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= ((stream[pos + i / 8] >> (i % 8)) & 1u) << i;
  return v;
}

// The string of node v, first character first.
bytes spell(const dictionary& d, uint16_t v) {
  bytes b;
  for (uint16_t node = v; node != NO_NODE && b.size() <= 300; node = d.nodes[node].parent) {
    b.insert(b.begin(), d.nodes[node].ch);
  }
  return b;
}

struct switch_point {
  bytes input;        // ends with the character whose string end switches to compressed mode
  bytes entry;        // the string of the entry that string end made
  size_t ecm_end;     // stream length right after the ECM octets
  uint32_t bits_after;  // encoder code_bits right after the switch
};

// Some Q (to shift the test windows), distinct pairs (which stay transparent
// and fill one slot per octet), then "ZY" repeated until the encoder switches.
// Finds the input whose switching string end puts its entry in `slot` while
// the string end before it made the entry in slot - 1, so that the ordinary
// width check at the switch sees slot - 1 and only the extra one sees `slot`.
std::optional<switch_point> find_switch(uint16_t slot) {
  for (size_t m = 0; m < 30; ++m) {
    for (size_t len = 200; len < 280; ++len) {
      bytes input(m, 'Q');
      input = concat(concat(input, zorv_test::distinct_pairs(len, 'Z')), repeat("ZY", 300));
      core_encoder enc = zorv_test::start_core_encoder(make_params());
      for (size_t i = 0; i < input.size(); ++i) {
        const uint32_t prev_free_before = zorv_test::probe(enc).width.prev_free;
        step(enc, input[i]);
        const zorv_test::core_view v = zorv_test::probe(enc);
        if (v.mode != coding_mode::compressed) continue;
        const uint16_t made = static_cast<uint16_t>(v.dict.free_slot - 1);
        if (made == slot && prev_free_before == slot - 1u) {
          input.resize(i + 1);
          return switch_point{input, spell(v.dict, made), enc.stream.size(), v.width.code_bits};
        }
        break;
      }
    }
  }
  return std::nullopt;
}

// The switching input, then the string of the entry made at the switch (the
// first codeword names it), then more of the same.
bytes with_first_codeword_naming_the_entry(const switch_point& sp) {
  return concat(concat(sp.input, sp.entry), repeat("ZY", 40));
}

TEST(CodewordWidth, SwitchingEntryInSlot512GrowsTheWidthBeforeTheFirstCodeword) {
  const std::optional<switch_point> sp = find_switch(512);
  ASSERT_TRUE(sp) << "no input found whose switching string end fills slot 512";
  EXPECT_EQ(sp->bits_after, 10u);
  const bytes input = with_first_codeword_naming_the_entry(*sp);
  core_encoder enc = zorv_test::start_core_encoder(make_params());
  for (uint8_t o : input) step(enc, o);
  zorv_test::core_end(enc);
  const bytes& stream = enc.stream;
  EXPECT_EQ(stream[sp->ecm_end - 2], 0x00);  // escape character
  EXPECT_EQ(stream[sp->ecm_end - 1], 0x00);  // ECM
  // The first codeword names the entry just made, in 10 bits.
  EXPECT_EQ(codeword_at(stream, sp->ecm_end, 10), 512u);
  // The decoder reaches 10 bits on the ECM too.
  const auto d = decode_prefix(std::span(stream).first(sp->ecm_end), make_params());
  EXPECT_EQ(zorv_test::probe(d).mode, coding_mode::compressed);
  EXPECT_EQ(zorv_test::probe(d).width.code_bits, 10u);
  // And the whole stream round trips, through the public objects as well.
  EXPECT_EQ(encode_checked(make_params(), input).out, stream);
  const stream_run back = decode_checked(make_params(), stream);
  EXPECT_EQ(back.state, status::finished) << back.error_value;
  EXPECT_EQ(back.out, input);
}

TEST(CodewordWidth, SwitchingEntryInSlot511GrowsTheWidthAfterTheFirstCodeword) {
  const std::optional<switch_point> sp = find_switch(511);
  ASSERT_TRUE(sp) << "no input found whose switching string end fills slot 511";
  EXPECT_EQ(sp->bits_after, 9u);
  const bytes input = with_first_codeword_naming_the_entry(*sp);
  core_encoder enc = zorv_test::start_core_encoder(make_params());
  size_t i = 0;
  for (; enc.stream.size() < sp->ecm_end; ++i) step(enc, input[i]);
  // Up to the first codeword the width stays 9; once it is out, 10.
  while (enc.stream.size() == sp->ecm_end) {
    EXPECT_EQ(zorv_test::probe(enc).width.code_bits, 9u);
    step(enc, input[i++]);
  }
  EXPECT_EQ(zorv_test::probe(enc).width.code_bits, 10u);
  for (; i < input.size(); ++i) step(enc, input[i]);
  zorv_test::core_end(enc);
  const bytes& stream = enc.stream;
  EXPECT_EQ(codeword_at(stream, sp->ecm_end, 9), 511u);  // the entry just made, in 9 bits
  auto d = decode_prefix(std::span(stream).first(sp->ecm_end), make_params());
  EXPECT_EQ(zorv_test::probe(d).width.code_bits, 9u);
  // After the first codeword the decoder's width is 10 as well.
  d = decode_prefix(std::span(stream).first(sp->ecm_end + 2), make_params());
  EXPECT_EQ(zorv_test::probe(d).width.code_bits, 10u);
  const stream_run back = decode_checked(make_params(), stream);
  EXPECT_EQ(back.state, status::finished) << back.error_value;
  EXPECT_EQ(back.out, input);
}

// ---- String length limit ---------------------------------------------------

// Characters in the string of node v.
size_t string_length(const dictionary& d, uint16_t v) {
  size_t n = 0;
  for (uint16_t node = v; node != NO_NODE && n <= 300; node = d.nodes[node].parent) ++n;
  return n;
}

TEST(StringLimit, SixCharacterStringsForALongRunOfOneCharacter) {
  const zorv::params p = make_params(2048, 6);
  const bytes input(3000, 'A');
  core_encoder enc = zorv_test::start_core_encoder(p);
  for (uint8_t o : input) step(enc, o);
  zorv_test::core_end(enc);
  EXPECT_EQ(enc.stream, encode_checked(p, input).out);
  const dictionary& ed = zorv_test::probe(enc).dict;
  size_t longest = 0;
  for (uint32_t v = ed.first_dict_code; v < ed.free_slot; ++v) {
    longest = std::max(longest, string_length(ed, static_cast<uint16_t>(v)));
  }
  EXPECT_EQ(longest, 6u);
  // Only the strings A2 .. A6 can ever be made from one character.
  EXPECT_EQ(ed.free_slot, ed.first_dict_code + 5);

  const stream_run back = decode_checked(p, enc.stream);
  EXPECT_EQ(back.state, status::finished);
  EXPECT_EQ(back.out, input);
  const auto d = decode_prefix(enc.stream, p);
  EXPECT_EQ(zorv_test::probe(d).dict.free_slot, ed.free_slot);
  for (uint32_t v = ed.first_dict_code; v < ed.free_slot; ++v) {
    EXPECT_EQ(zorv_test::probe(d).dict.nodes[v].parent, ed.nodes[v].parent) << v;
    EXPECT_EQ(zorv_test::probe(d).dict.nodes[v].ch, ed.nodes[v].ch) << v;
  }
  // About 3000 / 6 codewords of 9 bits, never a longer string.
  EXPECT_LT(enc.stream.size(), 3000u * 9 / 8 / 5);
}

}  // namespace
}  // namespace zorv
