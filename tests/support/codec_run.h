// Test helpers: run the public encoder or decoder over a whole byte vector and
// hand back everything a test compares (stream or output, counters, error).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "zorv/zorv.h"

namespace zorv_test {

using bytes = std::vector<uint8_t>;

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

// "00 01 4a" -> {0x00, 0x01, 0x4a}; spaces are ignored.
inline bytes from_hex(const std::string& text) {
  bytes b;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      b.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return b;
}

// {0x00, 0x4a} -> "00 4A", for readable failure messages.
inline std::string hex(std::span<const uint8_t> b) {
  std::string s;
  char octet[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(octet, sizeof octet, i == 0 ? "%02X" : " %02X", b[i]);
    s += octet;
  }
  return s;
}

// `text` repeated `times` times, as octets.
inline bytes repeat(const std::string& text, size_t times) {
  bytes b;
  for (size_t i = 0; i < times; ++i) b.insert(b.end(), text.begin(), text.end());
  return b;
}

// n octets from 1 .. 255 (never `avoid`, never 0) in which no pair of adjacent
// octets occurs twice: every octet after the first ends a string and makes an
// entry, and the run stays in transparent mode. n is at most about 60000.
inline bytes distinct_pairs(size_t n, uint8_t avoid = 0) {
  bytes b;
  std::vector<bool> used(256 * 256, false);
  uint32_t prev = 1;
  if (n != 0) b.push_back(1);
  while (b.size() < n) {
    uint32_t next = 1;
    while (next < 256 && (next == avoid || used[prev * 256 + next])) ++next;
    if (next == 256) break;  // stuck; cannot happen for the lengths the tests use
    used[prev * 256 + next] = true;
    b.push_back(static_cast<uint8_t>(next));
    prev = next;
  }
  return b;
}

struct encoded {
  bytes stream;
  int64_t bytes_in = 0;
  int64_t bytes_out = 0;
  std::vector<zorv::mode_test_figures> tests;  // every mode test, in order, as the hook saw it
  uint64_t mode_tests = 0;                     // the encoder's own count
  zorv::mode_test_figures last_test;           // and its record of the latest test
  bool ok = false;                             // construction and every call succeeded
};

// Compresses `in` in one push (or pieces of `piece` octets) and a finish.
inline encoded encode_all(std::span<const uint8_t> in, const zorv::params& p, size_t piece = 0) {
  encoded e;
  zorv::encoder enc(p);
  if (enc.state() != zorv::status::ok) return e;
  enc.set_mode_test_hook(
      [](void* ctx, const zorv::mode_test_figures& f) {
        static_cast<std::vector<zorv::mode_test_figures>*>(ctx)->push_back(f);
      },
      &e.tests);
  e.stream.resize(zorv::encoder_bound(in.size()));
  std::span<uint8_t> room(e.stream);
  size_t made = 0;
  bool ok = true;
  if (piece == 0) piece = in.size() + 1;
  for (size_t at = 0; at < in.size(); at += piece) {
    const zorv::result r = enc.push(in.subspan(at, std::min(piece, in.size() - at)), room.subspan(made));
    ok = ok && r.state == zorv::status::ok;
    made += r.produced;
  }
  const zorv::result r = enc.finish(room.subspan(made));
  made += r.produced;
  e.stream.resize(made);
  e.bytes_in = enc.octets_in();
  e.bytes_out = enc.report_bytes_out();
  e.mode_tests = enc.mode_tests();
  e.last_test = enc.last_mode_test();
  e.ok = ok && r.state == zorv::status::finished;
  return e;
}

struct decoded {
  bytes output;
  bool failed = false;  // the stream was rejected (status malformed)
  uint16_t error = 0;   // error_value() when failed
};

// Decodes `stream`: a first push of `first` octets, then pushes of `piece`
// octets (the defaults push it whole), then finish. Output room is handed out
// in small slices, so held-back characters are exercised too.
inline decoded decode_all(std::span<const uint8_t> stream, const zorv::params& p,
                          size_t piece = SIZE_MAX, size_t first = SIZE_MAX) {
  decoded d;
  zorv::decoder dec(p);
  if (dec.state() != zorv::status::ok) {
    d.failed = true;
    return d;
  }
  uint8_t room[4096];
  auto run = [&](std::span<const uint8_t> in) {
    while (dec.state() == zorv::status::ok) {
      const zorv::result r = dec.push(in, room);
      d.output.insert(d.output.end(), room, room + r.produced);
      in = in.subspan(r.consumed);
      if (r.state != zorv::status::more_output) return;
    }
  };
  size_t at = std::min(first, stream.size());
  run(stream.first(at));
  while (at < stream.size() && dec.state() == zorv::status::ok) {
    const size_t n = std::min(piece, stream.size() - at);
    run(stream.subspan(at, n));
    at += n;
  }
  while (dec.state() == zorv::status::ok) {
    const zorv::result r = dec.finish(room);
    d.output.insert(d.output.end(), room, room + r.produced);
    if (r.state != zorv::status::more_output) break;
  }
  d.failed = dec.state() == zorv::status::malformed;
  d.error = dec.error_value();
  return d;
}

// The input as a decoder gives it back: each octet reduced to char_bits bits.
inline bytes reduced(std::span<const uint8_t> in, uint16_t char_bits) {
  bytes b(in.begin(), in.end());
  const uint8_t mask = static_cast<uint8_t>((1u << char_bits) - 1);
  for (uint8_t& o : b) o &= mask;
  return b;
}

}  // namespace zorv_test
