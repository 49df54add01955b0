// Arbitrary octets into a decoder, as a damaged or hostile link would deliver
// them. Whatever arrives, the decoder returns normally or with malformed,
// never writes more than the stream can carry, and gives the same result
// however the stream and the output room are cut into calls.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_input.h"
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
  const decode_outcome cut = decode_in_pieces(h.p, stream, h.first, cuts, [&](const zorv::decoder& d) {
    FUZZ_CHECK(d.state() == zorv::status::ok || d.state() == zorv::status::finished ||
               d.state() == zorv::status::malformed);
    FUZZ_CHECK(within_output_bound(h.p, d.octets_in(), d.octets_out()));
  });
  FUZZ_CHECK(cut.octets_out == static_cast<int64_t>(cut.out.size()));
  FUZZ_CHECK(cut.octets_in <= static_cast<int64_t>(stream.size()));
  if (cut.state == zorv::status::finished) {
    FUZZ_CHECK(cut.error_value == 0);
    FUZZ_CHECK(cut.octets_in == static_cast<int64_t>(stream.size()));
  }

  cut_points unused{0};
  const decode_outcome whole = decode_in_pieces(h.p, stream, {WHOLE, WHOLE}, unused, [](const zorv::decoder&) {});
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
