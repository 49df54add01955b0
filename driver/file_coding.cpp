#include "driver/file_coding.h"

#include <cstdint>

namespace zorv {

constexpr size_t IN_BLOCK = 1 << 14;
// Room for a whole input block's output, so one push takes a block in one go.
constexpr size_t OUT_BLOCK = encoder_bound(IN_BLOCK);

// Decoding takes larger pieces and has more room: the decoder copies a
// string from where it was last written within the same call, so a longer
// call finds more of them.
constexpr size_t DECODE_IN_BLOCK = 1 << 16;
constexpr size_t DECODE_OUT_BLOCK = 1 << 18;

// A run codes one file, so the buffers are static: they exist from the start,
// and nothing is allocated once the dictionary has been had.
static uint8_t in_block[IN_BLOCK];
static uint8_t out_block[OUT_BLOCK];
static uint8_t decode_in_block[DECODE_IN_BLOCK];
static uint8_t decode_out_block[DECODE_OUT_BLOCK];

static size_t read_block(file_pair& f, uint8_t* buf, size_t size) {
  const size_t n = std::fread(buf, 1, size, f.in);
  if (n < size && std::ferror(f.in)) f.read_failed = true;
  return n;
}

static bool write_block(file_pair& f, const uint8_t* buf, size_t n) {
  if (n != 0 && std::fwrite(buf, 1, n, f.out) != n) f.write_failed = true;
  return !f.write_failed;
}

// Repeats one call while it asks for more output room, writing each output
// buffer out. Returns the last call's status, or more_output when a write failed.
template <typename Call>
static status run_to_completion(file_pair& f, std::span<uint8_t> room, Call call) {
  for (;;) {
    const result r = call(room);
    if (!write_block(f, room.data(), r.produced)) return status::more_output;
    if (r.state != status::more_output) return r.state;
  }
}

bool encode_file(file_pair& f, encoder& enc) {
  for (size_t n; (n = read_block(f, in_block, IN_BLOCK)) != 0;) {
    std::span<const uint8_t> rest(in_block, n);
    run_to_completion(f, out_block, [&](std::span<uint8_t> o) {
      const result r = enc.push(rest, o);
      rest = rest.subspan(r.consumed);
      return r;
    });
    if (f.write_failed) return false;
    if (f.read_failed) break;
  }
  run_to_completion(f, out_block, [&](std::span<uint8_t> o) { return enc.finish(o); });
  // Written out now, so that a full disk shows before the report does.
  if (!f.write_failed && std::fflush(f.out) != 0) f.write_failed = true;
  return !f.write_failed;
}

decode_outcome decode_file(file_pair& f, decoder& dec) {
  auto outcome = [&](status s) {
    if (f.write_failed || (s == status::finished && std::fflush(f.out) != 0)) {
      f.write_failed = true;
      return decode_outcome::write_failed;
    }
    return s == status::malformed ? decode_outcome::malformed : decode_outcome::done;
  };
  for (size_t n; (n = read_block(f, decode_in_block, DECODE_IN_BLOCK)) != 0;) {
    std::span<const uint8_t> rest(decode_in_block, n);
    const status s = run_to_completion(f, decode_out_block, [&](std::span<uint8_t> o) {
      const result r = dec.push(rest, o);
      rest = rest.subspan(r.consumed);
      return r;
    });
    if (s != status::ok) return outcome(s);
    if (f.read_failed) break;
  }
  return outcome(run_to_completion(f, decode_out_block, [&](std::span<uint8_t> o) { return dec.finish(o); }));
}

}  // namespace zorv
