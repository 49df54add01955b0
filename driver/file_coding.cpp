#include "driver/file_coding.h"

#include <cstdint>
#include <vector>

namespace zorv {

constexpr size_t IN_BLOCK = 1 << 16;
// Room for a whole input block's output, so one push takes a block in one go.
constexpr size_t OUT_BLOCK = encoder_bound(IN_BLOCK);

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
static bool run_to_completion(file_pair& f, std::vector<uint8_t>& out, Call call) {
  for (;;) {
    const result r = call(std::span<uint8_t>(out));
    write_block(f, out.data(), r.produced);
    if (r.complete) return true;
    if (r.produced == 0 && r.consumed == 0) return false;  // stopped by a malformed stream
  }
}

void encode_file(file_pair& f, encoder& enc) {
  std::vector<uint8_t> in(IN_BLOCK), out(OUT_BLOCK);
  for (size_t n; (n = read_block(f, in.data())) != 0;) {
    std::span<const uint8_t> rest(in.data(), n);
    run_to_completion(f, out, [&](std::span<uint8_t> o) {
      const result r = enc.push(rest, o);
      rest = rest.subspan(r.consumed);
      return r;
    });
    if (f.read_failed) break;
  }
  run_to_completion(f, out, [&](std::span<uint8_t> o) { return enc.finish(o); });
}

bool decode_file(file_pair& f, decoder& dec) {
  std::vector<uint8_t> in(IN_BLOCK), out(4 * IN_BLOCK);
  for (size_t n; (n = read_block(f, in.data())) != 0;) {
    std::span<const uint8_t> rest(in.data(), n);
    const bool ok = run_to_completion(f, out, [&](std::span<uint8_t> o) {
      const result r = dec.push(rest, o);
      rest = rest.subspan(r.consumed);
      return r;
    });
    if (!ok) return false;
    if (f.read_failed) break;
  }
  return run_to_completion(f, out, [&](std::span<uint8_t> o) { return dec.finish(o); });
}

}  // namespace zorv
