// The stream format by example: encoder outputs octet for octet, decoder
// outputs and errors, the codeword width around slot 512, the string length
// limit, FLUSH, both programs, and the mode test's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "support/bit_writer.h"
#include "support/codec_run.h"

namespace zorv {
namespace {

using zorv_test::bit_writer;
using zorv_test::bytes;
using zorv_test::decode_all;
using zorv_test::encode_all;
using zorv_test::from_hex;
using zorv_test::hex;
using zorv_test::make_params;
using zorv_test::repeat;

constexpr escape_rule both_rules[] = {escape_rule::mod_256, escape_rule::mod_alphabet};

bytes concat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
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
      const zorv_test::encoded e = encode_all(row.input, make_params(2048, 32, 8, f));
      ASSERT_TRUE(e.ok);
      EXPECT_EQ(hex(e.stream), hex(row.stream));
      EXPECT_EQ(e.bytes_in, static_cast<int64_t>(row.input.size()));
      EXPECT_EQ(e.bytes_out, row.bytes_out);
      const zorv_test::decoded d = decode_all(e.stream, make_params(2048, 32, 8, f));
      EXPECT_FALSE(d.failed);
      EXPECT_EQ(hex(d.output), hex(row.input));
    }
  }
}

TEST(EncoderExamples, TheSameStreamHoweverTheInputIsCut) {
  for (const encoder_row& row : encoder_rows()) {
    SCOPED_TRACE(row.name);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{67}}) {
      const zorv_test::encoded e = encode_all(row.input, make_params(), piece);
      EXPECT_EQ(hex(e.stream), hex(row.stream)) << "pieces of " << piece;
      EXPECT_EQ(e.bytes_out, row.bytes_out);
    }
  }
}

TEST(EncoderExamples, ModeTestFiguresOfTheWorkedExample) {
  const zorv_test::encoded e = encode_all(repeat("ab", 50), make_params(2048, 32, 8, escape_rule::mod_256));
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

  EXPECT_EQ(encode_all(repeat("ab", 33), make_params()).mode_tests, 0u);
  EXPECT_EQ(encode_all(repeat("ab", 34), make_params()).mode_tests, 1u);
  EXPECT_EQ(encode_all({}, make_params()).mode_tests, 0u);
}

TEST(EncoderExamples, AfterTheFirstSwitchTestsWaitForMoreThan256Characters) {
  // Stays compressed once it gets there: every later test closes a window of
  // more than 256 characters.
  const zorv_test::encoded e = encode_all(repeat("ab", 1000), make_params());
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
      const zorv_test::encoded a = encode_all(in, make_params(p1, 32, 8, escape_rule::mod_256));
      const zorv_test::encoded b = encode_all(in, make_params(p1, 32, 8, escape_rule::mod_alphabet));
      EXPECT_EQ(a.stream, b.stream);
      EXPECT_EQ(a.bytes_in, b.bytes_in);
      EXPECT_EQ(a.bytes_out, b.bytes_out);
      EXPECT_EQ(a.tests.size(), b.tests.size());
      EXPECT_EQ(decode_all(a.stream, make_params(p1, 32, 8, escape_rule::mod_256)).output, in);
    }
  }
}

// ---- Decoder examples -------------------------------------------------------

struct decoder_row {
  const char* name;
  bytes stream;
  bytes output;
  std::optional<uint16_t> error;  // none: a normal end
};

TEST(DecoderExamples, OutputsAndErrors) {
  const decoder_row rows[] = {
      {"empty stream", {}, {}, std::nullopt},
      {"lone escape character", from_hex("00"), {}, 65535},
      {"escaped 00, then a plain 00", from_hex("00 01 00"), from_hex("00 00"), std::nullopt},
      {"plain octet, then escape + 5", from_hex("41 00 05"), from_hex("41"), 5},
      {"RESET brings the escape back to 0", from_hex("00 01 33 02 00 01"), from_hex("00 00"), std::nullopt},
      {"ECM and nothing more", from_hex("00 00"), {}, std::nullopt},
      {"ECM, codeword 259 before any entry", from_hex("00 00 03 01"), {}, 259},
      {"ECM, STEPUP", from_hex("00 00 02 00"), {}, 2},
      // Codewords 3 (character 00, escape -> 51) and ETM; then 33 01 is the
      // escaped 33, and 41 plain.
      {"compressed 00 moves the escape", from_hex("00 00 03 00 00 33 01 41"), from_hex("00 33 41"),
       std::nullopt},
      {"ECM and 8 bits of a codeword", from_hex("00 00 03"), {}, std::nullopt},
  };
  for (const decoder_row& row : rows) {
    for (escape_rule f : both_rules) {
      SCOPED_TRACE(std::string(row.name) + " / " + zorv_test::escape_name(f));
      const zorv_test::decoded d = decode_all(row.stream, make_params(2048, 32, 8, f));
      EXPECT_EQ(hex(d.output), hex(row.output));
      EXPECT_EQ(d.failed, row.error.has_value());
      if (row.error) {
        EXPECT_EQ(d.error, *row.error);
      }
      const zorv_test::decoded one = decode_all(row.stream, make_params(2048, 32, 8, f), 1);
      EXPECT_EQ(one.output, d.output);
      EXPECT_EQ(one.failed, d.failed);
      EXPECT_EQ(one.error, d.error);
    }
  }
}

TEST(DecoderExamples, FlushBreaksTheChainAndRealignsToAnOctet) {
  const uint32_t a = 3 + 'a', b = 3 + 'b';
  // Without FLUSH: a, b (makes "ab" in 259), then 259 is defined.
  bit_writer chained;
  chained.octets({0x00, 0x00})  // escape 00, ECM
      .code(a, 9)
      .code(b, 9)              // entry 259 = "ab"
      .code(259, 9);
  zorv_test::decoded d = decode_all(chained.bytes(), make_params());
  EXPECT_FALSE(d.failed);
  EXPECT_EQ(std::string(d.output.begin(), d.output.end()), "abab");

  // With FLUSH between a and b: no entry joins them, so 259 is undefined, and
  // b must be read from the next octet boundary.
  bit_writer flushed;
  flushed.octets({0x00, 0x00})  // escape 00, ECM
      .code(a, 9)
      .code(1, 9)               // FLUSH
      .fill()                   // the rest of the octet is fill
      .code(b, 9)               // starts at an octet boundary
      .code(259, 9);            // fault: nothing was made in 259
  d = decode_all(flushed.bytes(), make_params());
  EXPECT_EQ(std::string(d.output.begin(), d.output.end()), "ab");
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(d.error, 259);

  // The same with fill bits that are not zero: the decoder drops them unread.
  bytes noisy = flushed.bytes();
  noisy[4] = static_cast<uint8_t>(noisy[4] | 0xFC);  // bits 2-7 of the FLUSH's last octet are fill
  d = decode_all(noisy, make_params());
  EXPECT_EQ(std::string(d.output.begin(), d.output.end()), "ab");
  EXPECT_EQ(d.error, 259);
}

TEST(EncoderExamples, FlushBetweenTwoPushesKeepsTheStreamDecodable) {
  const bytes first = repeat("ab", 50), second = repeat("abc", 100);
  encoder enc(make_params());
  bytes wire(zorv::encoder_bound(first.size() + second.size()) + 16);
  size_t n = enc.push(first, wire).produced;
  n += enc.flush(std::span(wire).subspan(n)).produced;
  const size_t at_flush = n;
  // After the flush the stream so far decodes on its own to the first part.
  EXPECT_EQ(decode_all(std::span(wire).first(at_flush), make_params()).output, first);
  n += enc.push(second, std::span(wire).subspan(n)).produced;
  n += enc.finish(std::span(wire).subspan(n)).produced;
  wire.resize(n);
  const zorv_test::decoded d = decode_all(wire, make_params());
  EXPECT_FALSE(d.failed);
  EXPECT_EQ(d.output, concat(first, second));
}

// ---- Codeword width around slot 512 ----------------------------------------

// The encoder core one character at a time, so a test can look at its state
// between characters.
struct stepped_encoder {
  std::unique_ptr<encoder_state> e = std::make_unique<encoder_state>();
  bytes out;
  explicit stepped_encoder(const zorv::params& p) {
    encoder_start(*e, p);
    EXPECT_EQ(e->state, status::ok);
  }
  void step(uint8_t octet) {
    uint8_t buffer[ENCODE_STEP_MAX];
    uint8_t* o = buffer;
    encode_block(*e, &octet, 1, o);
    out.insert(out.end(), buffer, o);
  }
  void end() {
    uint8_t buffer[ENCODE_STEP_MAX];
    uint8_t* o = buffer;
    encode_end(*e, o);
    out.insert(out.end(), buffer, o);
  }
};

// A decoder core over a prefix of a stream.
std::unique_ptr<decoder_state> decode_prefix(std::span<const uint8_t> stream, const zorv::params& p) {
  auto d = std::make_unique<decoder_state>();
  decoder_start(*d, p);
  EXPECT_EQ(d->state, status::ok);
  octet_reader in{stream.data(), stream.data() + stream.size()};
  bytes room(stream.size() * 256 + 256);
  uint8_t* o = room.data();
  decode_some(*d, in, o, room.data() + room.size());
  EXPECT_EQ(d->state, status::ok);
  return d;
}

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
      stepped_encoder enc(make_params());
      for (size_t i = 0; i < input.size(); ++i) {
        const uint32_t prev_free_before = enc.e->width.prev_free;
        enc.step(input[i]);
        if (enc.e->mode != coding_mode::compressed) continue;
        const uint16_t made = static_cast<uint16_t>(enc.e->dict.free_slot - 1);
        if (made == slot && prev_free_before == slot - 1u) {
          input.resize(i + 1);
          return switch_point{input, spell(enc.e->dict, made), enc.out.size(), enc.e->width.code_bits};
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
  stepped_encoder enc(make_params());
  for (uint8_t o : input) enc.step(o);
  enc.end();
  const bytes& stream = enc.out;
  EXPECT_EQ(stream[sp->ecm_end - 2], 0x00);  // escape character
  EXPECT_EQ(stream[sp->ecm_end - 1], 0x00);  // ECM
  // The first codeword names the entry just made, in 10 bits.
  EXPECT_EQ(codeword_at(stream, sp->ecm_end, 10), 512u);
  // The decoder reaches 10 bits on the ECM too.
  const auto d = decode_prefix(std::span(stream).first(sp->ecm_end), make_params());
  EXPECT_EQ(d->mode, coding_mode::compressed);
  EXPECT_EQ(d->width.code_bits, 10u);
  // And the whole stream round trips, through the public objects as well.
  EXPECT_EQ(encode_all(input, make_params()).stream, stream);
  const zorv_test::decoded back = decode_all(stream, make_params());
  EXPECT_FALSE(back.failed) << back.error;
  EXPECT_EQ(back.output, input);
}

TEST(CodewordWidth, SwitchingEntryInSlot511GrowsTheWidthAfterTheFirstCodeword) {
  const std::optional<switch_point> sp = find_switch(511);
  ASSERT_TRUE(sp) << "no input found whose switching string end fills slot 511";
  EXPECT_EQ(sp->bits_after, 9u);
  const bytes input = with_first_codeword_naming_the_entry(*sp);
  stepped_encoder enc(make_params());
  size_t i = 0;
  for (; enc.out.size() < sp->ecm_end; ++i) enc.step(input[i]);
  // Up to the first codeword the width stays 9; once it is out, 10.
  while (enc.out.size() == sp->ecm_end) {
    EXPECT_EQ(enc.e->width.code_bits, 9u);
    enc.step(input[i++]);
  }
  EXPECT_EQ(enc.e->width.code_bits, 10u);
  for (; i < input.size(); ++i) enc.step(input[i]);
  enc.end();
  const bytes& stream = enc.out;
  EXPECT_EQ(codeword_at(stream, sp->ecm_end, 9), 511u);  // the entry just made, in 9 bits
  auto d = decode_prefix(std::span(stream).first(sp->ecm_end), make_params());
  EXPECT_EQ(d->width.code_bits, 9u);
  // After the first codeword the decoder's width is 10 as well.
  d = decode_prefix(std::span(stream).first(sp->ecm_end + 2), make_params());
  EXPECT_EQ(d->width.code_bits, 10u);
  const zorv_test::decoded back = decode_all(stream, make_params());
  EXPECT_FALSE(back.failed) << back.error;
  EXPECT_EQ(back.output, input);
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
  stepped_encoder enc(p);
  for (uint8_t o : input) enc.step(o);
  enc.end();
  EXPECT_EQ(enc.out, encode_all(input, p).stream);
  const dictionary& ed = enc.e->dict;
  size_t longest = 0;
  for (uint32_t v = ed.first_dict_code; v < ed.free_slot; ++v) {
    longest = std::max(longest, string_length(ed, static_cast<uint16_t>(v)));
  }
  EXPECT_EQ(longest, 6u);
  // Only the strings A2 .. A6 can ever be made from one character.
  EXPECT_EQ(ed.free_slot, ed.first_dict_code + 5);

  const zorv_test::decoded back = decode_all(enc.out, p);
  EXPECT_FALSE(back.failed);
  EXPECT_EQ(back.output, input);
  const auto d = decode_prefix(enc.out, p);
  EXPECT_EQ(d->dict.free_slot, ed.free_slot);
  for (uint32_t v = ed.first_dict_code; v < ed.free_slot; ++v) {
    EXPECT_EQ(d->dict.nodes[v].parent, ed.nodes[v].parent) << v;
    EXPECT_EQ(d->dict.nodes[v].ch, ed.nodes[v].ch) << v;
  }
  // About 3000 / 6 codewords of 9 bits, never a longer string.
  EXPECT_LT(enc.out.size(), 3000u * 9 / 8 / 5);
}

TEST(StringLimit, TheDecoderSpellsSixCharacterStringsAndChainsNothingToThem) {
  // Hand-made with P2 = 6: each codeword makes "previous string + first
  // character of this one" unless that exists already.
  const uint32_t A = 3 + 'A';
  bit_writer w;
  w.octets({0x00, 0x00})  // escape 00, ECM
      .code(A, 9)         // A
      .code(A, 9)         // A; makes 259 = AA
      .code(259, 9)       // AA; A + A exists
      .code(259, 9)       // AA; makes 260 = AAA
      .code(260, 9)       // AAA; AA + A exists
      .code(260, 9)       // AAA; makes 261 = A4
      .code(261, 9)       // A4
      .code(261, 9)       // A4; makes 262 = A5
      .code(262, 9)       // A5
      .code(262, 9)       // A5; makes 263 = A6
      .code(263, 9)       // A6; A5 + A exists
      .code(263, 9)       // A6; the previous string has six characters: no A7
      .code(264, 9);      // fault: 264 was never made
  const zorv_test::decoded d = decode_all(w.bytes(), make_params(2048, 6));
  EXPECT_EQ(d.output, bytes(1 + 1 + 2 + 2 + 3 + 3 + 4 + 4 + 5 + 5 + 6 + 6, 'A'));
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(d.error, 264);
  // With a longer limit the same stream is valid: 264 = A7 was made.
  const zorv_test::decoded longer = decode_all(w.bytes(), make_params(2048, 32));
  EXPECT_FALSE(longer.failed);
  EXPECT_EQ(longer.output, bytes(1 + 1 + 2 + 2 + 3 + 3 + 4 + 4 + 5 + 5 + 6 + 6 + 7, 'A'));
}

}  // namespace
}  // namespace zorv
