// Arbitrary data through an encoder and back through a decoder, both fed in
// drawn pieces with output room of drawn sizes, and flushes at drawn points.
// Every call keeps its result contract (checked by the stream runner); the
// data comes back reduced to char_bits bits; the stream fits encoder_bound
// plus 5 octets a flush; without flushes it equals the one made in a single
// push, and its length is the encoder's report_bytes_out plus the octets
// that count leaves out (each EID, and the two octets of each ECM), as a
// decoder core counts them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tests/support/core_run.h"
#include "tests/support/stream_run.h"
#include "zorv/zorv.h"

namespace {

using namespace zorv_fuzz;

void check_round_trip(std::span<const uint8_t> input) {
  const fuzz_header h = read_header(input);
  const std::span<const uint8_t> data = payload(input);

  cut_points cuts{h.seed};
  zorv_test::cutting enc_cutting = cutting_from(cuts, h.first, data.size(), h.flush_rate);
  const size_t flushes = enc_cutting.flushes.size();
  const zorv_test::stream_run e = zorv_test::encode_run(h.p, data, std::move(enc_cutting));
  FUZZ_CHECK(e.problem.empty());
  FUZZ_CHECK(e.state == zorv::status::finished);
  FUZZ_CHECK(e.octets_in == static_cast<int64_t>(data.size()));
  FUZZ_CHECK(e.out.size() <= zorv::encoder_bound(data.size()) + 5 * flushes);

  const zorv_test::stream_run back = zorv_test::decode_run(h.p, e.out, cutting_from(cuts, h.second));
  FUZZ_CHECK(back.problem.empty());
  FUZZ_CHECK(back.state == zorv::status::finished);
  FUZZ_CHECK(back.octets_in == static_cast<int64_t>(e.out.size()));
  FUZZ_CHECK(back.out == zorv_test::reduced(data, h.p.char_bits));

  if (flushes == 0) {
    FUZZ_CHECK(e.out == zorv_test::encode_run(h.p, data).out);
    const zorv_test::command_counts commands = zorv_test::count_commands(h.p, e.out);
    FUZZ_CHECK(commands.decoded);
    FUZZ_CHECK(static_cast<int64_t>(e.out.size()) == e.report_bytes_out + commands.uncounted());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_round_trip({data, size});
  return 0;
}
