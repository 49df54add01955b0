// Pushes a whole input through an encoder or a decoder object, cut into
// calls as the caller asks (input pieces, output spans, flush points), and
// checks every call's result on the way: nothing written past its span, ok
// means all input taken, more_output means the span was filled, the object's
// state and counters follow what the calls did, and a decoder push into
// decoder_bound room never asks for more. Free of any test framework: the
// tests, the fuzz targets and the benchmarks all run streams through it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "zorv/observe.h"
#include "zorv/zorv.hpp"

namespace zorv_test {

using octets = std::vector<uint8_t>;

inline zorv::params make_params(uint16_t p1 = 2048, uint16_t p2 = 32, uint16_t p3 = 8,
                                zorv::escape_rule escape = zorv::escape_rule::mod_alphabet) {
  zorv::params p;
  p.dict_size = p1;
  p.max_string_len = p2;
  p.char_bits = p3;
  p.escape = escape;
  return p;
}

inline const char* escape_name(zorv::escape_rule e) {
  return e == zorv::escape_rule::mod_256 ? "mod_256" : "mod_alphabet";
}

// A source of sizes: given what would do it all at once, the size of the
// next piece or span.
using size_source = std::function<size_t(size_t all)>;

// Always n.
inline size_source fixed_size(size_t n) {
  return [n](size_t) { return n; };
}

// Seeded sizes from 1 to max_size.
inline size_source random_sizes(uint64_t seed, size_t max_size) {
  return [rng = std::mt19937_64(seed), max_size](size_t) mutable { return 1 + rng() % max_size; };
}

// How a run is cut into calls. Null sources mean all at once: the whole
// rest of the input, and room that always suffices.
struct cutting {
  size_source pieces = {};     // input octets of each push (at least 1, at most what is left)
  size_source spans = {};      // output room of each call; 0 is an empty span with no memory behind it
  std::vector<size_t> flushes = {};  // encoder: input positions, ascending, at which flush() runs
  bool finish = true;          // end with finish()
  std::function<void(const zorv::result&)> each_call = {};  // sees every call's result
};

// What a run did, and the first broken rule, if any.
struct stream_run {
  octets out;                        // everything the calls wrote, in order
  zorv::status state = zorv::status::ok;  // the object's state() at the end
  uint16_t error_value = 0;          // decoder: error_value() at the end
  int64_t octets_in = 0;             // the object's counters at the end
  int64_t octets_out = 0;
  int64_t report_bytes_out = 0;      // encoder: report_bytes_out() at the end
  std::vector<size_t> flush_ends;    // encoder: out.size() right after each flush
  std::vector<size_t> flush_sizes;   // encoder: octets each flush wrote
  std::string problem;               // what the first faulty call did wrong; empty when none
};

namespace detail {

// Octets past the span a call is given; a call that writes there is caught.
constexpr size_t GUARD = 16;
constexpr uint8_t GUARD_OCTET = 0xA5;

// One run in progress over one object.
template <typename Object>
struct runner {
  Object& obj;
  cutting& c;
  stream_run& run;
  int64_t in_before;    // the object's counters when the run began
  int64_t out_before;
  int64_t taken = 0;    // input octets consumed by the run's calls
  bool idle = false;    // the latest call took and wrote nothing: the next one gets room
  bool pending = false; // the latest call asked for more room

  void fail(const std::string& what, const char* call) {
    if (run.problem.empty()) run.problem = std::string(call) + ": " + what;
  }

  // Checks one call's result against its spans, the object and the bound.
  void check(const zorv::result& r, size_t in_size, size_t room, size_t at, size_t bound, const char* call) {
    if (r.consumed > in_size) fail("consumed more than it was given", call);
    if (r.produced > room) fail("produced more than its room", call);
    if (!std::all_of(run.out.begin() + static_cast<ptrdiff_t>(at + room), run.out.end(),
                     [](uint8_t o) { return o == GUARD_OCTET; }))
      fail("wrote past its output span", call);
    if (r.state == zorv::status::ok && r.consumed != in_size) fail("ok with input left", call);
    if (r.state == zorv::status::more_output && r.produced != room)
      fail("more_output with room left", call);
    if (r.state != zorv::status::more_output && obj.state() != r.state)
      fail(std::string("answered ") + zorv::status_text(r.state) + " but its state is " +
               zorv::status_text(obj.state()), call);
    if (bound != 0 && !pending && room >= bound && r.state == zorv::status::more_output)
      fail("more_output with decoder_bound room", call);
    taken += static_cast<int64_t>(r.consumed);
    if (obj.octets_in() - in_before != taken) fail("octets_in() differs from the octets taken", call);
    if (obj.octets_out() - out_before != static_cast<int64_t>(at + r.produced))
      fail("octets_out() differs from the octets written", call);
  }

  // Makes one call again while it answers more_output; returns its last answer.
  // room_for(n, pending) is room that suffices for n more input octets;
  // `bound`, when not 0, room in which a first call must not ask for more.
  template <typename Room, typename Call>
  zorv::status repeat(std::span<const uint8_t> in, Room room_for, size_t bound, const char* name, Call call) {
    for (;;) {
      const size_t enough = room_for(in.size(), pending);
      size_t room = c.spans ? c.spans(enough) : enough;
      if (idle && room == 0) room = 1;
      const size_t at = run.out.size();
      run.out.resize(at + room + GUARD, GUARD_OCTET);
      const std::span<uint8_t> span =
          room == 0 ? std::span<uint8_t>{} : std::span<uint8_t>(run.out).subspan(at, room);
      const zorv::result r = call(in, span);
      check(r, in.size(), room, at, bound, name);
      run.out.resize(at + std::min(r.produced, room));
      if (c.each_call) c.each_call(r);
      idle = r.consumed == 0 && r.produced == 0;
      pending = r.state == zorv::status::more_output;
      in = in.subspan(std::min(r.consumed, in.size()));
      if (!pending || !run.problem.empty()) return r.state;
    }
  }

  // The input in pieces, each pushed until it is taken, and `flush` at the
  // flush positions. False once a call did not end ok.
  template <typename Push, typename Flush>
  bool push_all(std::span<const uint8_t> in, Push push, Flush flush) {
    size_t pos = 0, next_flush = 0;
    for (;;) {
      while (next_flush < c.flushes.size() && c.flushes[next_flush] == pos) {
        if (!flush()) return false;
        ++next_flush;
      }
      if (pos == in.size()) return true;
      const size_t left = in.size() - pos;
      size_t n = std::clamp<size_t>(c.pieces ? c.pieces(left) : left, 1, left);
      if (next_flush < c.flushes.size()) n = std::min(n, c.flushes[next_flush] - pos);
      if (!push(in.subspan(pos, n))) return false;
      pos += n;
    }
  }
};

}  // namespace detail

inline stream_run encode_run(zorv::encoder& enc, std::span<const uint8_t> in, cutting c = {}) {
  stream_run run;
  detail::runner<zorv::encoder> r{enc, c, run, enc.octets_in(), enc.octets_out()};
  auto room_for = [](size_t n, bool) { return zorv::encoder_bound(n); };
  auto push = [&](std::span<const uint8_t> piece) {
    return r.repeat(piece, room_for, 0, "push",
                    [&](std::span<const uint8_t> i, std::span<uint8_t> o) { return enc.push(i, o); }) ==
           zorv::status::ok;
  };
  auto flush = [&] {
    const size_t before = run.out.size();
    const zorv::status s = r.repeat({}, room_for, 0, "flush",
                                    [&](std::span<const uint8_t>, std::span<uint8_t> o) { return enc.flush(o); });
    run.flush_ends.push_back(run.out.size());
    run.flush_sizes.push_back(run.out.size() - before);
    return s == zorv::status::ok;
  };
  if (r.push_all(in, push, flush) && c.finish) {
    r.repeat({}, room_for, 0, "finish",
             [&](std::span<const uint8_t>, std::span<uint8_t> o) { return enc.finish(o); });
  }
  run.state = enc.state();
  run.octets_in = enc.octets_in();
  run.octets_out = enc.octets_out();
  run.report_bytes_out = zorv::report_bytes_out(enc);
  return run;
}

inline stream_run encode_run(const zorv::params& p, std::span<const uint8_t> in, cutting c = {}) {
  zorv::encoder enc(p);
  return encode_run(enc, in, std::move(c));
}

inline stream_run decode_run(zorv::decoder& dec, const zorv::params& p, std::span<const uint8_t> stream,
                             cutting c = {}) {
  stream_run run;
  detail::runner<zorv::decoder> r{dec, c, run, dec.octets_in(), dec.octets_out()};
  // After more_output the held-back characters of a string come on top of the bound.
  auto room_for = [&](size_t n, bool pending) {
    return zorv::decoder_bound(n, p) + (pending ? p.max_string_len : 0);
  };
  auto push = [&](std::span<const uint8_t> piece) {
    return r.repeat(piece, room_for, zorv::decoder_bound(piece.size(), p), "push",
                    [&](std::span<const uint8_t> i, std::span<uint8_t> o) { return dec.push(i, o); }) ==
           zorv::status::ok;
  };
  if (r.push_all(stream, push, [] { return true; }) && c.finish) {
    r.repeat({}, room_for, 0, "finish",
             [&](std::span<const uint8_t>, std::span<uint8_t> o) { return dec.finish(o); });
  }
  run.state = dec.state();
  run.error_value = dec.error_value();
  run.octets_in = dec.octets_in();
  run.octets_out = dec.octets_out();
  return run;
}

inline stream_run decode_run(const zorv::params& p, std::span<const uint8_t> stream, cutting c = {}) {
  zorv::decoder dec(p);
  return decode_run(dec, p, stream, std::move(c));
}

// The input as a decoder gives it back: each octet reduced to char_bits bits.
inline octets reduced(std::span<const uint8_t> in, unsigned char_bits) {
  const uint8_t mask = static_cast<uint8_t>((1u << char_bits) - 1);
  octets out(in.begin(), in.end());
  for (auto& o : out) o &= mask;
  return out;
}

}  // namespace zorv_test
