// Built against an installed zorv: compresses a seeded buffer in uneven
// pieces, decodes the stream and checks that the bytes come back.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <zorv/zorv.h>

// Prints the reason and returns the exit status, so a failed check can leave main in one
// statement.
static int fail(const char* why) {
  std::printf("%s\n", why);
  return 1;
}

int main() {
  // Text-like data from a small alphabet, so the stream enters compressed mode.
  std::mt19937 rng(20260101);
  std::vector<uint8_t> data(30000);
  // The string has 13 characters, so the remainder picks any of them but not the terminating zero.
  for (uint8_t& c : data) c = static_cast<uint8_t>("etaoin shrdlu"[rng() % 13]);

  zorv::params p;
  p.dict_size = 4096;
  p.max_string_len = 40;
  // Both ends are made from the same p, as the decoder has to follow the encoder's dictionary.
  zorv::encoder enc(p);
  zorv::decoder dec(p);
  if (enc.state() != zorv::status::ok || dec.state() != zorv::status::ok) {
    return fail("cannot make the encoder or the decoder");
  }

  std::vector<uint8_t> wire(zorv::encoder_bound(data.size()));
  size_t produced = 0;
  // Pieces are 1 to 700 octets, the last cut to what is left. The loop advances only after a push
  // has consumed its whole piece.
  for (size_t at = 0; at < data.size();) {
    const size_t len = std::min<size_t>(1 + rng() % 700, data.size() - at);
    const zorv::result r = enc.push(std::span(data).subspan(at, len), std::span(wire).subspan(produced));
    if (r.state != zorv::status::ok || r.consumed != len) return fail("push left input behind");
    at += len;
    produced += r.produced;
  }
  const zorv::result end = enc.finish(std::span(wire).subspan(produced));
  if (end.state != zorv::status::finished) return fail("finish did not end the stream");
  produced += end.produced;

  std::vector<uint8_t> back(data.size());
  const zorv::result r = dec.push(std::span(wire).first(produced), back);
  // Finish may still deliver octets, so it gets the part of back behind those the push produced.
  const zorv::result tail = dec.finish(std::span(back).subspan(r.produced));
  if (dec.state() != zorv::status::finished) {
    std::printf("decoder rejected the stream: %s, value %u\n", zorv::status_text(dec.state()),
                unsigned{dec.error_value()});
    return 1;
  }
  // Since back has its full length from the start, only the sum of the two produced counts tells
  // how much was decoded.
  if (r.state != zorv::status::ok || tail.state != zorv::status::finished || r.produced + tail.produced != data.size() || back != data) {
    return fail("the decoded bytes differ from the input");
  }
  std::printf("round trip of %zu octets through %zu octets\n", data.size(), produced);
  // Thirteen equally likely symbols carry about 3.7 bits each, so a working compressor gets below
  // 8 bits per octet.
  return produced < data.size() ? 0 : fail("the stream is no smaller than its input");
}
