// Arbitrary data through an encoder and back through a decoder, both fed in
// drawn pieces with output room of drawn sizes, and flushes at drawn points.
// The data must come back reduced to char_bits bits; without flushes the
// stream must equal the one made in a single push, and its length must be
// the encoder's bytes_out plus the octets that count leaves out (each EID,
// and the two octets of each ECM), as the decoder counts them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "fuzz/fuzz_input.h"
#include "zorv/zorv.h"

namespace {

using namespace zorv_fuzz;

struct encode_outcome {
  std::vector<uint8_t> stream;
  int64_t bytes_in = 0;
  int64_t bytes_out = 0;
  size_t flushes = 0;  // flush() requests, each continued until complete
};

// Calls `step(room)` with drawn room while it asks for more, and checks that
// it then ends with `want`.
template <typename Step>
void run_until_complete(std::vector<uint8_t>& stream, cut_points& cuts, size_t max_span, size_t need,
                        bool& stalled, zorv::status want, Step step) {
  std::vector<uint8_t> room;
  for (;;) {
    size_t span = cuts.span(max_span, need);
    if (stalled && span == 0) span = 1;
    room.assign(span, 0);
    const zorv::result r = step(room_span(room));
    FUZZ_CHECK(r.produced <= span);
    stream.insert(stream.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(r.produced));
    stalled = r.consumed == 0 && r.produced == 0;
    if (r.state != zorv::status::more_output) {
      FUZZ_CHECK(r.state == want);
      return;
    }
    FUZZ_CHECK(!stalled || span == 0);  // room, and still nothing done
  }
}

encode_outcome encode_in_pieces(const zorv::params& p, std::span<const uint8_t> data, cut_shape shape,
                                uint8_t flush_rate, cut_points& cuts) {
  zorv::encoder enc(p);
  FUZZ_CHECK(enc.state() == zorv::status::ok);
  encode_outcome e;
  bool stalled = false;
  size_t pos = 0;
  while (pos < data.size()) {
    std::span<const uint8_t> piece = data.subspan(pos, cuts.piece(shape.max_piece, data.size() - pos));
    pos += piece.size();
    run_until_complete(e.stream, cuts, shape.max_span, zorv::encoder_bound(piece.size()), stalled,
                       zorv::status::ok, [&](std::span<uint8_t> room) {
                         const zorv::result r = enc.push(piece, room);
                         FUZZ_CHECK(r.consumed <= piece.size());
                         piece = piece.subspan(r.consumed);
                         return r;
                       });
    if (flush_rate != 0 && cuts.next() % 256 < flush_rate) {
      ++e.flushes;
      run_until_complete(e.stream, cuts, shape.max_span, zorv::ENCODE_STEP_MAX, stalled, zorv::status::ok,
                         [&](std::span<uint8_t> room) { return enc.flush(room); });
    }
  }
  run_until_complete(e.stream, cuts, shape.max_span, zorv::ENCODE_STEP_MAX, stalled, zorv::status::finished,
                     [&](std::span<uint8_t> room) { return enc.finish(room); });
  e.bytes_in = enc.octets_in();
  e.bytes_out = enc.report_bytes_out();
  return e;
}

std::vector<uint8_t> encode_in_one_push(const zorv::params& p, std::span<const uint8_t> data) {
  zorv::encoder enc(p);
  std::vector<uint8_t> stream(zorv::encoder_bound(data.size()));
  const zorv::result r = enc.push(data, stream);
  FUZZ_CHECK(r.state == zorv::status::ok && r.consumed == data.size());
  const zorv::result f = enc.finish(std::span<uint8_t>(stream).subspan(r.produced));
  FUZZ_CHECK(f.state == zorv::status::finished);
  stream.resize(r.produced + f.produced);
  return stream;
}

// The octets of the stream that bytes_out leaves out, as the decoder core
// counts the commands it reads.
int64_t uncounted_octets(const zorv::params& p, std::span<const uint8_t> stream) {
  zorv::decoder_state d;
  zorv::decoder_start(d, p);
  FUZZ_CHECK(d.state == zorv::status::ok);
  std::vector<uint8_t> out(decode_room(p, stream.size()));
  zorv::octet_reader in{stream.data(), stream.data() + stream.size()};
  uint8_t* o = out.data();
  zorv::decode_some(d, in, o, o + out.size());
  zorv::decoder_finish(d, {});
  FUZZ_CHECK(d.state == zorv::status::finished && in.next == in.end);
  return static_cast<int64_t>(d.eid_count + 2 * d.ecm_count);
}

void check_round_trip(std::span<const uint8_t> input) {
  const fuzz_header h = read_header(input);
  const std::span<const uint8_t> data = payload(input);
  const uint8_t mask = static_cast<uint8_t>((1u << h.p.char_bits) - 1);
  std::vector<uint8_t> expected(data.begin(), data.end());
  for (uint8_t& c : expected) c &= mask;

  cut_points cuts{h.seed};
  const encode_outcome e = encode_in_pieces(h.p, data, h.first, h.flush_rate, cuts);
  FUZZ_CHECK(e.bytes_in == static_cast<int64_t>(data.size()));
  FUZZ_CHECK(e.stream.size() <= zorv::encoder_bound(data.size()) + 5 * e.flushes);

  const decode_outcome back = decode_in_pieces(h.p, e.stream, h.second, cuts, [](const zorv::decoder& d) {
    FUZZ_CHECK(d.state() == zorv::status::ok || d.state() == zorv::status::finished);
  });
  FUZZ_CHECK(back.state == zorv::status::finished);
  FUZZ_CHECK(back.octets_in == static_cast<int64_t>(e.stream.size()));
  FUZZ_CHECK(back.out == expected);

  if (e.flushes == 0) {
    FUZZ_CHECK(e.stream == encode_in_one_push(h.p, data));
    FUZZ_CHECK(static_cast<int64_t>(e.stream.size()) == e.bytes_out + uncounted_octets(h.p, e.stream));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_round_trip({data, size});
  return 0;
}
