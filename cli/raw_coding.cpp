#include "cli/raw_coding.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// True when the message pushed since first_at is to be flushed now: no more
// input came within the time it may still wait.
bool message_due(source& in, const live_settings& live, std::chrono::steady_clock::time_point first_at) {
  int wait = live.gap_ms;
  if (live.hold_ms > 0) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - first_at);
    const int left = live.hold_ms - static_cast<int>(waited.count());
    if (left <= 0) return true;
    wait = live.gap_ms > 0 ? std::min(live.gap_ms, left) : left;
  }
  return !in.readable_within(wait);
}

long baud_of(speed_t speed) {
  switch (speed) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    default: return 0;  // faster, or not known
  }
}

}  // namespace

live_settings live_for(int live_ms, int fd) {
  live_settings live;
  if (live_ms < 0) return live;
  live.on = true;
  live.hold_ms = live_ms;
  termios t{};
  if (isatty(fd) == 1 && tcgetattr(fd, &t) == 0) {
    const long baud = baud_of(cfgetispeed(&t));
    // Ten bits per character (8N1); slower than 19200 a character takes
    // half a millisecond or more, worth waiting for twice over.
    if (baud > 0 && baud <= 19200) live.gap_ms = static_cast<int>((2 * 10 * 1000 + baud - 1) / baud);
  }
  return live;
}

raw_summary encode_raw(source& in, sink& out, const zorv::params& p, const live_settings& live,
                       progress_meter* meter) {
  zorv::encoder enc(p);
  if (enc.state() != zorv::status::ok) throw std::bad_alloc();
  raw_summary s;
  std::vector<uint8_t> in_buf(IN_BLOCK), out_buf(OUT_BLOCK);
  // A live message collects here and goes out in one write at its flush.
  memory_sink message;
  sink& to = live.on ? static_cast<sink&>(message) : out;
  const auto send_message = [&] {
    if (!message.data.empty()) out.write(message.data);
    message.data.clear();
  };
  bool unflushed = false;  // octets have been pushed since the last flush
  std::chrono::steady_clock::time_point first_at;  // when the first of them came
  for (;;) {
    if (live.on && unflushed && message_due(in, live, first_at)) {
      run_call(to, out_buf, s, [&](std::span<uint8_t> room) { return enc.flush(room); });
      send_message();
      unflushed = false;
      continue;
    }
    const size_t n = in.read(in_buf);
    if (n == 0) break;
    if (!unflushed) first_at = std::chrono::steady_clock::now();
    s.in += n;
    push_all(enc, std::span(in_buf).first(n), to, out_buf, s);
    unflushed = true;
    // A message that grows past a block is bulk: it need not wait whole.
    if (message.data.size() >= OUT_BLOCK) send_message();
    if (meter) meter->update(s.in, s.out, true);
  }
  run_call(to, out_buf, s, [&](std::span<uint8_t> room) { return enc.finish(room); });
  send_message();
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
