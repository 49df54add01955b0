// Arbitrary octets into a decoder, as a damaged or hostile link would deliver
// them. Whatever arrives, every call keeps its result contract (checked by
// the stream runner: nothing past its span, a push into decoder_bound room
// never asks for more), the decoder ends finished or malformed, never writes
// more than the stream can carry, and gives the same result however the
// stream and the output room are cut into calls.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_input.h"
#include "tests/support/stream_run.h"
#include "zorv/zorv.h"

namespace {

using namespace zorv_fuzz;

// Every decoded character costs a transparent octet (or two) or a share of a
// codeword; codewords are never narrower than the starting width, and each
// names at most max_string_len characters. So out <= max_string_len * 8 * in
// / start_bits, which also covers transparent octets since 6 * 8 / 9 > 1.
bool within_output_bound(const zorv::params& p, int64_t in, int64_t out) {
  const int64_t start_bits = p.char_bits + 1 < 3 ? 3 : p.char_bits + 1;
  return out * start_bits <= int64_t{p.max_string_len} * 8 * in;
}

void check_decoding(std::span<const uint8_t> input) {
  const fuzz_header h = read_header(input);
  const std::span<const uint8_t> stream = payload(input);

  cut_points cuts{h.seed};
  zorv_test::cutting cutting = cutting_from(cuts, h.first);
  zorv::decoder dec(h.p);
  FUZZ_CHECK(dec.state() == zorv::status::ok);
  cutting.each_call = [&](const zorv::result&) {
    FUZZ_CHECK(within_output_bound(h.p, dec.octets_in(), dec.octets_out()));
  };
  const zorv_test::stream_run cut = zorv_test::decode_run(dec, h.p, stream, cutting);
  FUZZ_CHECK(cut.problem.empty());
  FUZZ_CHECK(cut.state == zorv::status::finished || cut.state == zorv::status::malformed);
  FUZZ_CHECK(cut.octets_in <= static_cast<int64_t>(stream.size()));
  if (cut.state == zorv::status::finished) {
    FUZZ_CHECK(cut.error_value == 0);
    FUZZ_CHECK(cut.octets_in == static_cast<int64_t>(stream.size()));
  }

  // In one push into decoder_bound room, which must suffice.
  const zorv_test::stream_run whole = zorv_test::decode_run(h.p, stream);
  FUZZ_CHECK(whole.problem.empty());
  FUZZ_CHECK(whole.out == cut.out);
  FUZZ_CHECK(whole.state == cut.state);
  FUZZ_CHECK(whole.error_value == cut.error_value);
  FUZZ_CHECK(whole.octets_in == cut.octets_in);
  FUZZ_CHECK(whole.octets_out == cut.octets_out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_decoding({data, size});
  return 0;
}
