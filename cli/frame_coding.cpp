#include "cli/frame_coding.h"

#include <algorithm>
#include <new>

#include "cli/checksum.h"

namespace zorv_cli {
namespace {

// The room a frame's decoding starts with; the rest comes when it is filled.
constexpr size_t FIRST_ROOM = size_t{1} << 20;

}  // namespace

coded_frame encode_frame(const zorv::params& p, const std::vector<uint8_t>& original) {
  zorv::encoder enc(p);
  if (enc.state() != zorv::status::ok) throw std::bad_alloc();
  coded_frame f;
  f.original_length = static_cast<uint32_t>(original.size());
  f.checksum = checksum_of(original);
  // encoder_bound is room for the whole stream: each call does all its work.
  f.octets.resize(zorv::encoder_bound(original.size()));
  const zorv::result pushed = enc.push(original, f.octets);
  const zorv::result ended = enc.finish(std::span(f.octets).subspan(pushed.produced));
  f.octets.resize(pushed.produced + ended.produced);
  // The bound is about twice the frame; what waits to be written is kept at
  // its real size.
  f.octets.shrink_to_fit();
  return f;
}

coded_frame decode_frame(const zorv::params& p, const std::vector<uint8_t>& stream,
                         const frame_header& h, uint64_t frame) {
  zorv::decoder dec(p);
  if (dec.state() != zorv::status::ok) throw std::bad_alloc();
  const std::string where = " in frame " + std::to_string(frame);
  coded_frame f;
  f.original_length = h.original_length;
  // Room for the stated length and more than one string beyond it: a decoder
  // stops at a full span before taking the rest of its input, even when the
  // rest writes nothing, so the slack lets a right stream end, and one that
  // still asks for room has gone past its length. The room is not touched
  // before the decoder writes it, and beyond the first MiB it is only taken
  // once the stream has filled that: a length a damaged or crafted frame
  // states costs nothing until its stream delivers it.
  const size_t most = h.original_length + p.max_string_len + 256u;
  f.octets.resize(std::min(most, FIRST_ROOM));
  std::span<const uint8_t> rest(stream);
  size_t filled = 0;
  auto call_while_growing = [&](auto call) {
    for (;;) {
      const zorv::result r = call(std::span(f.octets).subspan(filled));
      rest = rest.subspan(r.consumed);
      filled += r.produced;
      if (r.state != zorv::status::more_output || f.octets.size() == most) return r;
      f.octets.resize(most);
    }
  };
  zorv::result r = call_while_growing([&](std::span<uint8_t> room) { return dec.push(rest, room); });
  if (r.state == zorv::status::ok) {
    r = call_while_growing([&](std::span<uint8_t> room) { return dec.finish(room); });
  }
  const size_t produced = static_cast<size_t>(dec.octets_out());
  if (r.state == zorv::status::malformed) {
    f.error = "malformed stream" + where + " (invalid codeword " +
              std::to_string(dec.error_value()) + ")";
  } else if (r.state == zorv::status::more_output || produced > h.original_length) {
    f.error = "stream" + where + " decodes to more than its " +
              std::to_string(h.original_length) + " octets";
  } else if (produced != h.original_length) {
    f.error = "stream" + where + " decodes to " + std::to_string(produced) + " octets, not " +
              std::to_string(h.original_length);
  } else {
    f.octets.resize(produced);
    f.checksum = checksum_of(f.octets);
    if (f.checksum != h.checksum) f.error = "checksum mismatch" + where;
  }
  if (!f.error.empty()) f.octets.clear();
  return f;
}

}  // namespace zorv_cli
