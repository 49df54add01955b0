// Malformed streams, one table: each row is built field by field with the
// test-only bit writer, and the decoder must write exactly the output before
// the fault and report the fault's value, however the stream is cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/bit_writer.h"
#include "support/codec_run.h"

namespace {

using zorv_test::bit_writer;
using zorv_test::bytes;
using zorv_test::decode_all;
using zorv_test::hex;
using zorv_test::make_params;

struct malformed_row {
  std::string name;
  bytes stream;
  zorv::params params;
  bytes output;    // what the decoder writes before it stops
  uint16_t error;  // the reported value
};

bytes text(const char* s) { return bytes(s, s + std::string(s).size()); }

constexpr uint32_t chr(char c) { return 3 + static_cast<uint8_t>(c); }  // a character's codeword

std::vector<malformed_row> rows() {
  const zorv::params defaults = make_params();
  const bytes distinct = zorv_test::distinct_pairs(255);  // entries 259 .. 512, free slot 513
  std::vector<malformed_row> r;

  r.push_back({"lone escape character", bit_writer().octets({0x00}).bytes(),  // fault: ends after the escape
               defaults, {}, 65535});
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
  r.push_back({"STEPUP as the first codeword",
               bit_writer()
                   .octets({0x00, 0x00})  // escape, ECM
                   .code(2, 9)            // fault: STEPUP
                   .bytes(),
               defaults, {}, 2});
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
               make_params(600), zorv_test::reduced(distinct, 8), 700});
  r.back().output.push_back(0x07);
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
  return r;
}

void expect_same(const zorv_test::decoded& d, const malformed_row& row, const std::string& how) {
  EXPECT_EQ(hex(d.output), hex(row.output)) << how;
  EXPECT_TRUE(d.failed) << how;
  EXPECT_EQ(d.error, row.error) << how;
}

TEST(Malformed, EveryRowStopsWithItsOutputAndErrorHoweverTheStreamIsCut) {
  const std::vector<malformed_row> table = rows();
  for (const malformed_row& row : table) {
    for (zorv::escape_rule f : {zorv::escape_rule::mod_256, zorv::escape_rule::mod_alphabet}) {
      SCOPED_TRACE(row.name + " / " + zorv_test::escape_name(f) + ": " + hex(row.stream).substr(0, 60));
      zorv::params p = row.params;
      p.escape = f;
      expect_same(decode_all(row.stream, p), row, "in one push");
      expect_same(decode_all(row.stream, p, 1), row, "one octet per push");
      if (row.stream.size() <= 64) {
        for (size_t at = 0; at <= row.stream.size(); ++at) {
          expect_same(decode_all(row.stream, p, SIZE_MAX, at), row, "split at " + std::to_string(at));
        }
      }
    }
  }
}

// The P1 = 600 row fails on its last codeword alone: with a legal one in its
// place the same fields decode without error.
TEST(Malformed, TheTenBitRowIsValidWithALegalLastCodeword) {
  zorv::params p600 = make_params(600);
  const bytes distinct = zorv_test::distinct_pairs(255);
  // The P1 = 600 row with its last codeword replaced by a valid one: 512,
  // the entry made by the last transparent string end.
  const bytes ok = bit_writer()
                       .octets(distinct)
                       .octets({0x00, 0x00})
                       .code(chr(0x07), 10)
                       .code(512, 10)
                       .bytes();
  const zorv_test::decoded d = decode_all(ok, p600);
  EXPECT_FALSE(d.failed) << d.error;
  bytes expected = distinct;
  expected.push_back(0x07);
  expected.push_back(distinct[distinct.size() - 2]);
  expected.push_back(distinct.back());
  EXPECT_EQ(hex(d.output), hex(expected));
}

}  // namespace
