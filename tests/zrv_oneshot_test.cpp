// The container library's one-shot calls against the zorv program: for the
// same input, parameters, frame size and thread count the library writes the
// octets zorv writes, and decodes what zorv wrote back to the input (reduced
// to char_bits bits below 8).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/generators.h"
#include "support/process.h"
#include "support/zorv_cli.h"
#include "zorv/zrv.h"

namespace {

using zorv_test::octets;

struct row {
  const char* name;
  octets input;
  std::vector<std::string> args;  // zorv's options for these parameters
  zorv_zrv_options options;
};

zorv_zrv_options with(uint16_t dict_size, uint16_t max_string_len, uint16_t char_bits,
                      zorv_escape_rule escape, uint32_t frame_size) {
  zorv_zrv_options o = zorv_zrv_default_options();
  o.params = {dict_size, max_string_len, char_bits, static_cast<uint16_t>(escape)};
  o.frame_size = frame_size;
  return o;
}

octets library_compress(const octets& in, zorv_zrv_options o, uint32_t threads) {
  o.threads = threads;
  octets out(zorv_zrv_compress_bound(in.size()));
  size_t written = 0;
  EXPECT_EQ(zorv_zrv_compress(in.data(), in.size(), out.data(), out.size(), &o, &written), ZORV_ZRV_OK);
  out.resize(written);
  return out;
}

TEST(ZrvOneShot, WritesWhatZorvWritesAndReadsItBack) {
  const zorv_zrv_options defaults = zorv_zrv_default_options();
  const row rows[] = {
      // Under 8 MiB: 256 KiB frames, whose last is short.
      {"3 MB of text, default frame size", zorv_test::make_data(zorv_test::data_kind::text, 3 << 20, 1), {}, defaults},
      // 8 MiB and above: 512 KiB frames.
      {"8 MiB mixture", zorv_test::make_data(zorv_test::data_kind::mixture, 8 << 20, 2), {}, defaults},
      {"empty", {}, {}, defaults},
      {"one octet", {'x'}, {}, defaults},
      {"small frames, 5-bit characters modulo 256, large dictionary",
       zorv_test::make_data(zorv_test::data_kind::mixture, 300000, 3),
       {"--frame-size=4096", "--char-bits=5", "--zorv4", "--dict-size=65535", "--max-string=250"},
       with(65535, 250, 5, ZORV_ESCAPE_MOD_256, 4096)},
      {"whole frames, 7-bit characters, smallest dictionary",
       zorv_test::make_data(zorv_test::data_kind::text, 8 * 2048, 4),
       {"--frame-size=2048", "--char-bits=7", "--dict-size=512", "--max-string=6"},
       with(512, 6, 7, ZORV_ESCAPE_MOD_ALPHABET, 2048)},
  };
  zorv_test::temp_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    zorv_test::write_file(dir / "in", zorv_test::as_string(r.input));
    octets reduced = r.input;
    for (uint8_t& c : reduced) c = static_cast<uint8_t>(c & ((1u << r.options.params.char_bits) - 1));
    for (uint32_t threads : {1u, 3u, 8u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      std::vector<std::string> args = {"-c", "-q", "-T" + std::to_string(threads)};
      args.insert(args.end(), r.args.begin(), r.args.end());
      args.push_back("in");
      const zorv_test::process_result p = zorv_test::run_process(zorv_test::ZORV, args, dir.path);
      // Octets that lose bits to char_bits are a warning (status 2), not an error.
      ASSERT_EQ(p.status, reduced == r.input ? 0 : 2) << p.err;
      const octets program(p.out.begin(), p.out.end());
      EXPECT_TRUE(library_compress(r.input, r.options, threads) == program) << "the octets differ";

      uint64_t size = 0;
      ASSERT_EQ(zorv_zrv_decompressed_size(program.data(), program.size(), &size), ZORV_ZRV_OK);
      ASSERT_EQ(size, r.input.size());
      octets back(r.input.size());
      size_t written = 0;
      ASSERT_EQ(zorv_zrv_decompress(program.data(), program.size(), back.data(), back.size(), &written),
                ZORV_ZRV_OK);
      EXPECT_EQ(written, r.input.size());
      EXPECT_TRUE(back == reduced);
    }
  }
}

// Where the room is below the bound, frames are coded on the calling thread:
// the same octets, in exactly the room they need.
TEST(ZrvOneShot, RoomBelowTheBoundGivesTheSameOctets) {
  const octets in = zorv_test::make_data(zorv_test::data_kind::text, 1 << 20, 5);
  const octets reference = library_compress(in, zorv_zrv_default_options(), 1);
  zorv_zrv_options o = zorv_zrv_default_options();
  o.threads = 4;
  for (size_t room : {reference.size(), reference.size() - 1}) {
    SCOPED_TRACE(room);
    octets out(room);
    size_t written = 0;
    const zorv_zrv_status s = zorv_zrv_compress(in.data(), in.size(), out.data(), out.size(), &o, &written);
    if (room < reference.size()) {
      EXPECT_EQ(s, ZORV_ZRV_DST_TOO_SMALL);
    } else {
      ASSERT_EQ(s, ZORV_ZRV_OK);
      EXPECT_TRUE(out == reference);
    }
  }
}

}  // namespace
