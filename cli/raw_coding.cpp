#include "cli/raw_coding.h"

#include <new>
#include <string>
#include <vector>

namespace zorv_cli {
namespace {

constexpr size_t IN_BLOCK = 1 << 16;
constexpr size_t OUT_BLOCK = 1 << 18;

// Repeats a call while it needs more room, writing each piece out.
template <typename Call>
zorv::status run_call(sink& out, std::vector<uint8_t>& buf, raw_summary& s, Call call) {
  for (;;) {
    const zorv::result r = call(std::span(buf));
    if (r.produced != 0) out.write(std::span(buf).first(r.produced));
    s.out += r.produced;
    if (r.state != zorv::status::more_output) return r.state;
  }
}

// Pushes all of `in` through an encoder or a decoder.
template <typename Coder>
zorv::status push_all(Coder& c, std::span<const uint8_t> in, sink& out, std::vector<uint8_t>& buf,
                      raw_summary& s) {
  return run_call(out, buf, s, [&](std::span<uint8_t> room) {
    const zorv::result r = c.push(in, room);
    in = in.subspan(r.consumed);
    return r;
  });
}

}  // namespace

raw_summary encode_raw(source& in, sink& out, const zorv::params& p, int live_ms,
                       progress_meter* meter) {
  zorv::encoder enc(p);
  if (enc.state() != zorv::status::ok) throw std::bad_alloc();
  raw_summary s;
  std::vector<uint8_t> in_buf(IN_BLOCK), out_buf(OUT_BLOCK);
  bool unflushed = false;  // octets have been pushed since the last flush
  for (;;) {
    if (live_ms >= 0 && unflushed && !in.readable_within(live_ms)) {
      run_call(out, out_buf, s, [&](std::span<uint8_t> room) { return enc.flush(room); });
      unflushed = false;
      continue;
    }
    const size_t n = in.read(in_buf);
    if (n == 0) break;
    s.in += n;
    push_all(enc, std::span(in_buf).first(n), out, out_buf, s);
    unflushed = true;
    if (meter) meter->update(s.in, s.out, true);
  }
  run_call(out, out_buf, s, [&](std::span<uint8_t> room) { return enc.finish(room); });
  return s;
}

raw_summary decode_raw(source& in, sink& out, const zorv::params& p, progress_meter* meter) {
  zorv::decoder dec(p);
  if (dec.state() != zorv::status::ok) throw std::bad_alloc();
  raw_summary s;
  std::vector<uint8_t> in_buf(IN_BLOCK), out_buf(OUT_BLOCK);
  zorv::status st = zorv::status::ok;
  for (size_t n; st == zorv::status::ok && (n = in.read(in_buf)) != 0;) {
    s.in += n;
    st = push_all(dec, std::span(in_buf).first(n), out, out_buf, s);
    if (meter) meter->update(s.in, s.out, false);
  }
  if (st == zorv::status::ok) {
    st = run_call(out, out_buf, s, [&](std::span<uint8_t> room) { return dec.finish(room); });
  }
  if (st != zorv::status::finished) {
    throw stream_error("Invalid codeword " + std::to_string(dec.error_value()) + " received");
  }
  return s;
}

}  // namespace zorv_cli
