// Pushes a whole input through an encoder or a decoder in given pieces, with
// output spans of given sizes, and checks the result contract of every call
// on the way: nothing beyond the spans is touched, ok means all input was
// taken, and more_output means the call filled its output span.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/generators.h"
#include "zorv/zorv.h"

namespace zorv_test {

// Sizes handed out in turn, starting over after the last. Empty means "all at once".
struct size_cycle {
  std::vector<size_t> sizes;  // piece sizes, each at least 1
  size_t next = 0;            // index of the size the next take() returns

  size_t take(size_t all) {
    if (sizes.empty()) return all;
    const size_t n = sizes[next];
    next = (next + 1) % sizes.size();
    return n;
  }
};

// Random piece sizes from 1 to max_size, seeded.
inline size_cycle random_sizes(uint64_t seed, size_t max_size, size_t count = 97) {
  std::mt19937_64 rng(seed);
  size_cycle c;
  for (size_t i = 0; i < count; ++i) c.sizes.push_back(1 + rng() % max_size);
  return c;
}

// Octets past the span a call is given; a call that writes there is caught.
constexpr size_t GUARD = 16;
constexpr uint8_t GUARD_OCTET = 0xA5;

// The output room of one call: `room` octets followed by the guard.
struct out_window {
  std::vector<uint8_t> buf;
  explicit out_window(size_t room) : buf(room + GUARD, GUARD_OCTET) {}
  std::span<uint8_t> span() { return std::span(buf).first(buf.size() - GUARD); }
  bool guard_intact() const {
    return std::all_of(buf.end() - GUARD, buf.end(), [](uint8_t o) { return o == GUARD_OCTET; });
  }
};

// Checks one call's result against its spans.
inline void check_call(const zorv::result& r, size_t in_size, size_t out_size, const out_window& w,
                       const char* what) {
  SCOPED_TRACE(what);
  EXPECT_LE(r.consumed, in_size);
  EXPECT_LE(r.produced, out_size);
  EXPECT_TRUE(w.guard_intact()) << "wrote past its output span";
  if (r.state == zorv::status::ok) {
    EXPECT_EQ(r.consumed, in_size);
  } else if (r.state == zorv::status::more_output) {
    EXPECT_EQ(r.produced, out_size) << "stopped with room left";
  }
}

struct encode_result {
  octets stream;
  std::vector<size_t> flush_ends;   // stream length right after each flush
  std::vector<size_t> flush_sizes;  // octets each flush wrote
  int64_t bytes_in = 0;
  int64_t bytes_out = 0;
  bool stalled = false;  // a call failed, or asked for room although it had some
};

// How one run cuts its input and output.
struct cutting {
  size_cycle in_chunks;        // sizes of the pushes
  size_cycle out_spans;        // sizes of the output spans of each call
  std::vector<size_t> flushes = {};  // input positions (ascending) at which flush() runs
  bool finish = true;          // end with finish()
};

// Loops one encoder call while it asks for more room, collecting its output.
// False when it ends with anything but `want`.
template <typename Call>
bool encoder_call_until_complete(Call call, size_cycle& out_spans, size_t in_size, octets& stream,
                                 const char* what, zorv::status want = zorv::status::ok) {
  size_t taken = 0;
  for (;;) {
    out_window w(out_spans.take(size_t{1} << 20));
    const zorv::result r = call(taken, w.span());
    check_call(r, in_size - taken, w.span().size(), w, what);
    stream.insert(stream.end(), w.buf.begin(), w.buf.begin() + static_cast<ptrdiff_t>(r.produced));
    taken += r.consumed;
    if (r.state != zorv::status::more_output) return r.state == want;
    if (r.produced == 0 && !w.span().empty()) return false;  // would spin
  }
}

inline encode_result encode_cut(const zorv::params& p, const octets& in, cutting c) {
  encode_result res;
  zorv::encoder enc(p);
  EXPECT_EQ(enc.state(), zorv::status::ok);
  size_t pos = 0;
  size_t next_flush = 0;
  auto do_flush = [&] {
    const size_t before = res.stream.size();
    if (!encoder_call_until_complete(
            [&](size_t, std::span<uint8_t> out) { return enc.flush(out); }, c.out_spans, 0,
            res.stream, "flush"))
      res.stalled = true;
    res.flush_ends.push_back(res.stream.size());
    res.flush_sizes.push_back(res.stream.size() - before);
  };
  while (!res.stalled) {
    while (next_flush < c.flushes.size() && c.flushes[next_flush] == pos) {
      do_flush();
      ++next_flush;
    }
    if (pos == in.size()) break;
    size_t n = std::min(c.in_chunks.take(in.size()), in.size() - pos);
    if (next_flush < c.flushes.size()) n = std::min(n, c.flushes[next_flush] - pos);
    const std::span<const uint8_t> piece = std::span(in).subspan(pos, n);
    if (!encoder_call_until_complete(
            [&](size_t taken, std::span<uint8_t> out) { return enc.push(piece.subspan(taken), out); },
            c.out_spans, n, res.stream, "push"))
      res.stalled = true;
    pos += n;
  }
  if (c.finish && !res.stalled &&
      !encoder_call_until_complete([&](size_t, std::span<uint8_t> out) { return enc.finish(out); },
                                   c.out_spans, 0, res.stream, "finish", zorv::status::finished))
    res.stalled = true;
  EXPECT_FALSE(res.stalled) << "an encoder call made no progress";
  res.bytes_in = enc.octets_in();
  res.bytes_out = enc.report_bytes_out();
  return res;
}

// One push of everything into room that always suffices, then finish.
inline encode_result encode_whole(const zorv::params& p, const octets& in) {
  return encode_cut(p, in, {size_cycle{}, size_cycle{{zorv::encoder_bound(in.size())}}});
}

struct decode_result {
  octets output;
  zorv::status state = zorv::status::ok;
  uint16_t error_value = 0;
  int64_t octets_in = 0;
  int64_t octets_out = 0;
  bool stalled = false;
};

inline decode_result decode_cut(const zorv::params& p, const octets& stream, cutting c) {
  decode_result res;
  zorv::decoder dec(p);
  EXPECT_EQ(dec.state(), zorv::status::ok);
  auto failed = [&] { return dec.state() != zorv::status::ok; };
  // One call, again and again while it asks for more room.
  auto until_complete = [&](auto call, size_t in_size, const char* what) {
    size_t taken = 0;
    for (;;) {
      out_window w(c.out_spans.take(size_t{1} << 16));
      const zorv::result r = call(taken, w.span());
      check_call(r, in_size - taken, w.span().size(), w, what);
      EXPECT_EQ(r.state == zorv::status::more_output ? zorv::status::ok : r.state, dec.state()) << what;
      res.output.insert(res.output.end(), w.buf.begin(),
                        w.buf.begin() + static_cast<ptrdiff_t>(r.produced));
      taken += r.consumed;
      if (r.state != zorv::status::more_output) return;
      if (r.produced == 0 && !w.span().empty()) {  // would spin
        res.stalled = true;
        return;
      }
    }
  };
  size_t pos = 0;
  while (pos < stream.size() && !failed() && !res.stalled) {
    const size_t n = std::min(c.in_chunks.take(stream.size()), stream.size() - pos);
    const std::span<const uint8_t> piece = std::span(stream).subspan(pos, n);
    until_complete([&](size_t taken, std::span<uint8_t> out) { return dec.push(piece.subspan(taken), out); },
                   n, "push");
    pos += n;
  }
  if (c.finish && !res.stalled)
    until_complete([&](size_t, std::span<uint8_t> out) { return dec.finish(out); }, 0, "finish");
  EXPECT_FALSE(res.stalled) << "a decoder call made no progress";
  res.state = dec.state();
  res.error_value = dec.error_value();
  res.octets_in = dec.octets_in();
  res.octets_out = dec.octets_out();
  return res;
}

// One push of the whole stream into room that always suffices, then finish.
inline decode_result decode_whole(const zorv::params& p, const octets& stream, bool finish = true) {
  return decode_cut(p, stream, {size_cycle{}, size_cycle{}, {}, finish});
}

}  // namespace zorv_test
