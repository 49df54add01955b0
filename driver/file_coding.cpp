#include "driver/file_coding.h"

#include <cstdint>

namespace zorv {

constexpr size_t IN_BLOCK = 1 << 14;
// Room for a whole input block's output, so one push takes a block in one go.
constexpr size_t OUT_BLOCK = encoder_bound(IN_BLOCK);

// A run codes one file, so the buffers are static: they exist from the start,
// and nothing is allocated once the dictionary has been had.
static uint8_t in_block[IN_BLOCK];
static uint8_t out_block[OUT_BLOCK];

static size_t read_block(file_pair& f, uint8_t* buf) {
  const size_t n = std::fread(buf, 1, IN_BLOCK, f.in);
  if (n < IN_BLOCK && std::ferror(f.in)) f.read_failed = true;
  return n;
}

static void write_block(file_pair& f, const uint8_t* buf, size_t n) {
  if (n != 0 && std::fwrite(buf, 1, n, f.out) != n) f.write_failed = true;
}

// Pushes until the call's work is done, writing each output buffer out.
template <typename Call>
static bool run_to_completion(file_pair& f, Call call) {
  for (;;) {
    const result r = call(std::span<uint8_t>(out_block));
    write_block(f, out_block, r.produced);
    if (r.complete) return true;
    if (r.produced == 0 && r.consumed == 0) return false;  // stopped by a malformed stream
  }
}

void encode_file(file_pair& f, encoder& enc) {
  for (size_t n; (n = read_block(f, in_block)) != 0;) {
    std::span<const uint8_t> rest(in_block, n);
    run_to_completion(f, [&](std::span<uint8_t> o) {
      const result r = enc.push(rest, o);
      rest = rest.subspan(r.consumed);
      return r;
    });
    if (f.read_failed) break;
  }
  run_to_completion(f, [&](std::span<uint8_t> o) { return enc.finish(o); });
}

bool decode_file(file_pair& f, decoder& dec) {
  for (size_t n; (n = read_block(f, in_block)) != 0;) {
    std::span<const uint8_t> rest(in_block, n);
    const bool ok = run_to_completion(f, [&](std::span<uint8_t> o) {
      const result r = dec.push(rest, o);
      rest = rest.subspan(r.consumed);
      return r;
    });
    if (!ok) return false;
    if (f.read_failed) break;
  }
  return run_to_completion(f, [&](std::span<uint8_t> o) { return dec.finish(o); });
}

}  // namespace zorv
