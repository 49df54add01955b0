// Decoder cases, one table: what the decoder writes and how it ends for each
// stream, however the stream is cut, under either escape rule. The rows are
// the decode vectors of tests/vectors/decode.tsv and streams built here field
// by field with the test-only bit writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bit_writer.h"
#include "support/checked_run.h"
#include "support/generators.h"
#include "support/hex.h"
#include "support/vector_table.h"

namespace {

using namespace zorv_test;

struct decoder_case {
  std::string name;
  octets stream;
  zorv::params p;
  octets output;                  // what the decoder writes before it stops
  std::optional<uint16_t> error;  // the reported value; none for a normal end
};

octets text(const char* s) { return octets(s, s + std::string(s).size()); }

octets cat(octets a, const octets& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint32_t chr(char c) { return 3 + static_cast<uint8_t>(c); }  // a character's codeword

// Entries 259 .. 512 in transparent mode, free slot 513.
const octets& distinct_255() {
  static const octets d = distinct_pairs(255);
  return d;
}

// Enough entries in transparent mode that the free slot is past 32768, so
// codewords after the ECM that follows have 16 bits.
const octets& distinct_32600() {
  static const octets d = distinct_pairs(32600);
  return d;
}

std::vector<decoder_case> vector_cases() {
  vector_table t;
  std::vector<decoder_case> cases;
  if (!read_vector_table("decode.tsv", t)) {
    ADD_FAILURE() << "missing " << VECTOR_DIR << "decode.tsv";
    return cases;
  }
  for (const auto& row : t.rows) {
    decoder_case c;
    c.name = "vector " + t.get(row, "id");
    EXPECT_TRUE(read_vector_file(t.get(row, "stream"), c.stream)) << c.name << ": missing stream";
    EXPECT_TRUE(read_vector_file(t.get(row, "output"), c.output)) << c.name << ": missing output";
    c.p = make_params(static_cast<uint16_t>(std::stoul(t.get(row, "P1"))),
                      static_cast<uint16_t>(std::stoul(t.get(row, "P2"))),
                      static_cast<uint16_t>(std::stoul(t.get(row, "P3"))));
    const std::string error = t.get(row, "error");
    if (error != "-") c.error = static_cast<uint16_t>(std::stoul(error));
    cases.push_back(c);
  }
  EXPECT_FALSE(cases.empty()) << "decode.tsv has no rows";
  return cases;
}

std::vector<decoder_case> built_cases() {
  const zorv::params defaults = make_params();
  const octets& distinct = distinct_255();
  const octets A(1, 'A');
  std::vector<decoder_case> r;

  r.push_back({"empty stream", {}, defaults, {}, std::nullopt});
  r.push_back({"data, then the escape character at the end",
               bit_writer()
                   .octets({0x41, 0x42})  // plain data
                   .octets({0x00})        // fault: escape, then the end of the stream
                   .bytes(),
               defaults, text("AB"), 65535});
  r.push_back({"escape + 3",
               bit_writer().octets({0x00, 0x03}).bytes(),  // fault: command 3
               defaults, {}, 3});
  r.push_back({"escape + 255",
               bit_writer().octets({0x00, 0xFF}).bytes(),  // fault: command 255
               defaults, {}, 255});
  r.push_back({"bad command after the escape has moved",
               bit_writer()
                   .octets({0x00, 0x01})  // escaped 00: the escape becomes 33
                   .octets({0x33, 0x80})  // fault: command 0x80
                   .bytes(),
               defaults, {0x00}, 0x80});
  r.push_back({"the old escape is plain data once it has moved",
               bit_writer()
                   .octets({0x00, 0x01})  // escaped 00: the escape becomes 33
                   .octets({0x00})        // plain 00
                   .octets({0x33, 0x04})  // fault: command 4
                   .bytes(),
               defaults, {0x00, 0x00}, 4});
  r.push_back({"STEPUP after a data codeword",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(chr('a'), 9)     // a
                   .code(2, 9)            // fault: STEPUP
                   .bytes(),
               defaults, text("a"), 2});
  r.push_back({"codeword above dict_size - 1 with P1 = 600",
               bit_writer()
                   .octets(distinct)      // 255 transparent characters: entries up to slot 512
                   .octets({0x00, 0x00})  // escape, ECM; the width check on it grows codewords to 10 bits
                   .code(chr(0x07), 10)   // a character, in 10 bits
                   .code(700, 10)         // fault: 700 > 599
                   .bytes(),
               make_params(600), cat(distinct, {0x07}), 700});
  r.push_back({"the same fields with a legal last codeword with P1 = 600",
               bit_writer()
                   .octets(distinct)
                   .octets({0x00, 0x00})
                   .code(chr(0x07), 10)
                   .code(512, 10)  // the entry made by the last transparent string end
                   .bytes(),
               make_params(600), cat(distinct, {0x07, distinct[distinct.size() - 2], distinct.back()}),
               std::nullopt});
  r.push_back({"16-bit codeword with every bit set with P1 = 65535",
               bit_writer()
                   .octets(distinct_32600())  // entries past slot 32768
                   .octets({0x00, 0x00})      // escape, ECM: codewords have 16 bits
                   .code(chr(0x07), 16)       // a character
                   .code(65535, 16)           // fault: 65535 > 65534, not the end of the input
                   .bytes(),
               make_params(65535), cat(distinct_32600(), {0x07}), 65535});
  r.push_back({"the same fields with a legal last codeword with P1 = 65535",
               bit_writer()
                   .octets(distinct_32600())
                   .octets({0x00, 0x00})
                   .code(chr(0x07), 16)
                   .code(chr(0x09), 16)
                   .bytes(),
               make_params(65535), cat(distinct_32600(), {0x07, 0x09}), std::nullopt});
  r.push_back({"codeword naming the current free slot",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(chr('a'), 9)     // a
                   .code(chr('b'), 9)     // b; makes 259 = ab, free slot 260
                   .code(260, 9)          // fault: 260 is the free slot
                   .bytes(),
               defaults, text("ab"), 260});
  r.push_back({"codeword naming the free slot after transparent entries",
               bit_writer()
                   .octets(text("ab"))    // makes 259 = ab in transparent mode
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(259, 9)          // ab: defined
                   .code(260, 9)          // fault: 260 is the free slot
                   .bytes(),
               defaults, text("abab"), 260});
  r.push_back({"codeword naming a never-made entry",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(chr('a'), 9)     // a
                   .code(chr('b'), 9)     // b; makes 259
                   .code(400, 9)          // fault: nothing was ever made in 400
                   .bytes(),
               defaults, text("ab"), 400});
  r.push_back({"data octet outside a 7-bit alphabet",
               bit_writer()
                   .octets({0x41})  // A
                   .octets({0x80})  // fault: 0x80 >= 128
                   .bytes(),
               make_params(2048, 32, 7), text("A"), 0x80});
  r.push_back({"0xFF as the first octet with P3 = 7",
               bit_writer().octets({0xFF}).bytes(),  // fault: 0xFF >= 128
               make_params(2048, 32, 7), {}, 0xFF});
  r.push_back({"RESET in the middle brings the escape back to 0",
               bit_writer()
                   .octets({0x00, 0x01})  // escaped 00: the escape becomes 33
                   .octets({0x33, 0x02})  // RESET: the escape is 00 again
                   .octets({0x33})        // plain 33
                   .octets({0x00, 0x05})  // fault: command 5 after the restored escape
                   .bytes(),
               defaults, {0x00, 0x33}, 5});
  r.push_back({"RESET empties the dictionary",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(chr('a'), 9)     // a
                   .code(chr('b'), 9)     // b; makes 259 = ab
                   .code(0, 9)            // ETM
                   .fill()                // to the octet boundary
                   .octets({0x00, 0x02})  // RESET
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(259, 9)          // fault: 259 is gone with the RESET
                   .bytes(),
               defaults, text("ab"), 259});
  r.push_back({"bad command after a switch back to transparent mode",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(chr(0x00), 9)    // 00: the escape becomes 33
                   .code(0, 9)            // ETM
                   .fill()                // to the octet boundary
                   .octets({0x33, 0x09})  // fault: command 9 after the moved escape
                   .bytes(),
               defaults, {0x00}, 9});
  r.push_back({"after ETM the old escape is plain data",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(chr(0x00), 9)    // 00: the escape becomes 33
                   .code(0, 9)            // ETM
                   .fill()                // to the octet boundary
                   .octets({0x00})        // plain 00
                   .octets({0x33, 0x07})  // fault: command 7
                   .bytes(),
               defaults, {0x00, 0x00}, 7});
  r.push_back({"after ETM the stream ends on the escape",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(chr(0x00), 9)    // 00: the escape becomes 33
                   .code(0, 9)            // ETM
                   .fill()                // to the octet boundary
                   .octets({0x33})        // fault: escape, then the end of the stream
                   .bytes(),
               defaults, {0x00}, 65535});
  r.push_back({"without FLUSH the second string extends the first",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(chr('a'), 9)     // a
                   .code(chr('b'), 9)     // b; makes 259 = ab
                   .code(259, 9)          // ab
                   .bytes(),
               defaults, text("abab"), std::nullopt});
  const bit_writer flushed = bit_writer()
                                 .octets({0x00, 0x00})  // escape, ECM
                                 .code(chr('a'), 9)     // a
                                 .code(1, 9)            // FLUSH: no entry joins a to what follows
                                 .fill()                // the rest of the octet is fill
                                 .code(chr('b'), 9)     // b, from the octet boundary
                                 .code(259, 9);         // fault: nothing was made in 259
  r.push_back({"FLUSH breaks the chain and realigns to an octet", flushed.bytes(), defaults, text("ab"), 259});
  octets noisy = flushed.bytes();
  noisy[4] = static_cast<uint8_t>(noisy[4] | 0xFC);  // bits 2-7 of the FLUSH's last octet are fill
  r.push_back({"fill bits after FLUSH are dropped unread", noisy, defaults, text("ab"), 259});
  r.push_back({"undefined codeword after a FLUSH and a second ECM round",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(chr('x'), 9)     // x
                   .code(1, 9)            // FLUSH
                   .fill()                // to the octet boundary
                   .code(chr('y'), 9)     // y; no entry after the FLUSH
                   .code(0, 9)            // ETM
                   .fill()                // to the octet boundary
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(259, 9)          // fault: nothing was made in 259
                   .bytes(),
               defaults, text("xy"), 259});
  // Each codeword makes "previous string + first character of this one"
  // unless that exists already; with P2 = 6 nothing extends a six-character string.
  const octets six = bit_writer()
                         .octets({0x00, 0x00})  // escape, ECM
                         .code(chr('A'), 9)     // A
                         .code(chr('A'), 9)     // A; makes 259 = AA
                         .code(259, 9)          // AA; A + A exists
                         .code(259, 9)          // AA; makes 260 = AAA
                         .code(260, 9)          // AAA; AA + A exists
                         .code(260, 9)          // AAA; makes 261 = A4
                         .code(261, 9)          // A4
                         .code(261, 9)          // A4; makes 262 = A5
                         .code(262, 9)          // A5
                         .code(262, 9)          // A5; makes 263 = A6
                         .code(263, 9)          // A6; A5 + A exists
                         .code(263, 9)          // A6; with P2 = 6 no A7
                         .code(264, 9)          // fault with P2 = 6: 264 was never made
                         .bytes();
  const size_t before_264 = 1 + 1 + 2 + 2 + 3 + 3 + 4 + 4 + 5 + 5 + 6 + 6;
  r.push_back({"six-character strings chain nothing with P2 = 6", six, make_params(2048, 6),
               octets(before_264, 'A'), 264});
  r.push_back({"the same codewords with P2 = 32 make 264 = A7", six, make_params(2048, 32),
               octets(before_264 + 7, 'A'), std::nullopt});
  return r;
}

void expect_case(const stream_run& d, const decoder_case& c, const std::string& how) {
  EXPECT_EQ(hex(d.out), hex(c.output)) << how;
  EXPECT_EQ(d.state, c.error ? zorv::status::malformed : zorv::status::finished) << how;
  EXPECT_EQ(d.error_value, c.error.value_or(0)) << how;
}

// The first push `at` octets long, then the rest at once.
size_source split_at(size_t at) {
  return [at, first = true](size_t left) mutable {
    const size_t n = first ? at : left;
    first = false;
    return n;
  };
}

TEST(DecoderCases, EveryCaseHoweverTheStreamIsCutUnderEitherEscapeRule) {
  std::vector<decoder_case> cases = vector_cases();
  for (decoder_case& c : built_cases()) cases.push_back(std::move(c));
  for (const decoder_case& c : cases) {
    for (zorv::escape_rule rule : {zorv::escape_rule::mod_256, zorv::escape_rule::mod_alphabet}) {
      SCOPED_TRACE(c.name + " / " + escape_name(rule) + ": " + hex(c.stream).substr(0, 60));
      zorv::params p = c.p;
      p.escape = rule;
      expect_case(decode_checked(p, c.stream), c, "in one push");
      expect_case(decode_checked(p, c.stream, {fixed_size(1)}), c, "one octet per push");
      expect_case(decode_checked(p, c.stream, {random_sizes(7, 5), fixed_size(1)}), c, "into 1-octet spans");
      if (c.stream.size() <= 64) {
        for (size_t at = 1; at < c.stream.size(); ++at) {
          expect_case(decode_checked(p, c.stream, {split_at(at)}), c, "split at " + std::to_string(at));
        }
      }
    }
  }
}

// A codeword that cannot be named is found by push itself: the stream is
// rejected at that codeword whatever follows it, and finish is not needed.
TEST(DecoderCases, AllOnesCodewordIsRejectedByPushNotTakenAsTheEnd) {
  const zorv::params p = make_params(65535);
  bit_writer w;
  w.octets(distinct_32600()).octets({0x00, 0x00}).code(65535, 16);
  const size_t bad_end = w.bytes().size();
  w.code(chr('x'), 16).code(chr('y'), 16);  // more codewords after the bad one
  const octets stream = w.bytes();
  const stream_run pushed = decode_checked(p, stream, {.finish = false});
  EXPECT_EQ(pushed.state, zorv::status::malformed);
  EXPECT_EQ(pushed.error_value, 65535);
  EXPECT_EQ(pushed.octets_in, static_cast<int64_t>(bad_end));
  EXPECT_TRUE(pushed.out == distinct_32600());
}

}  // namespace
