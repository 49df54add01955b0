// The container reader against any bytes, with any number of workers: it
// gives a clear error or content whose every check passed, never a crash, a
// hang or unbounded memory, and the same outcome (octets written and error
// text) whatever the number of workers, and the same again from the
// container library alone: its one-call decoding and its streaming reader
// fed in pieces. The same bytes, taken as content, must come back exactly
// through a container of small frames.
//
// Input: octet 0 picks the workers (0 to 3) and the round trip's character
// bits, octet 1 the round trip's frame size and the reader's piece size;
// the rest is the container.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "cli/container_coding.h"
#include "cli/io.h"
#include "zorv/zrv.h"

namespace {

#define CONTAINER_CHECK(cond)                                                     \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

struct outcome {
  std::vector<uint8_t> written;
  std::string error;  // empty when the container was whole
};

outcome decode(std::span<const uint8_t> container, unsigned workers) {
  zorv_cli::memory_source in(container);
  zorv_cli::memory_sink out;
  outcome o;
  try {
    zorv_cli::decompress_container(in, out, workers, nullptr);
  } catch (const zorv_cli::container_error& e) {
    o.error = e.what();
    CONTAINER_CHECK(!o.error.empty());
  }
  o.written = std::move(out.data);
  return o;
}

// The library's streaming reader, fed `piece` octets at a time (the rest of
// a piece again after each item), decoding each frame as it comes.
outcome read_in_pieces(std::span<const uint8_t> container, size_t piece) {
  outcome o;
  zorv_zrv_reader* r = zorv_zrv_reader_create();
  CONTAINER_CHECK(r != nullptr);
  size_t at = 0, end = 0;
  for (zorv_zrv_status s = ZORV_ZRV_NEED_INPUT;;) {
    if (s == ZORV_ZRV_NEED_INPUT) {
      if (end == container.size()) {
        s = zorv_zrv_reader_end(r);
        break;
      }
      end = std::min(container.size(), end + piece);
    }
    zorv_zrv_item item;
    size_t taken = 0;
    s = zorv_zrv_reader_next(r, container.data() + at, end - at, &taken, &item);
    at += taken;
    if (s == ZORV_ZRV_NEED_INPUT) continue;
    if (s != ZORV_ZRV_OK) break;
    if (item.kind != ZORV_ZRV_ITEM_FRAME) continue;
    const size_t before = o.written.size();
    o.written.resize(before + item.frame.original_length);
    size_t got = 0;
    s = zorv_zrv_reader_decode(r, o.written.data() + before, item.frame.original_length, &got);
    o.written.resize(s == ZORV_ZRV_OK ? before + got : before);
    if (s != ZORV_ZRV_OK) break;
  }
  o.error = zorv_zrv_reader_error_text(r);
  zorv_zrv_reader_free(r);
  return o;
}

// The library's one call: the same octets and a fault where the reader has one.
void check_one_call(std::span<const uint8_t> container, const outcome& want) {
  uint64_t size = 0;
  const zorv_zrv_status sized = zorv_zrv_decompressed_size(container.data(), container.size(), &size);
  std::vector<uint8_t> out(sized == ZORV_ZRV_OK ? size : want.written.size());
  size_t written = 0;
  const zorv_zrv_status s = zorv_zrv_decompress(container.data(), container.size(), out.data(), out.size(), &written);
  CONTAINER_CHECK((s == ZORV_ZRV_OK) == want.error.empty());
  CONTAINER_CHECK(written == want.written.size());
  CONTAINER_CHECK(std::equal(want.written.begin(), want.written.end(), out.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned workers = data[0] % 4;
  const std::span<const uint8_t> rest(data + 2, size - 2);

  const outcome inline_run = decode(rest, 0);
  const outcome threaded = decode(rest, workers);
  CONTAINER_CHECK(inline_run.error == threaded.error);
  CONTAINER_CHECK(inline_run.written == threaded.written);
  const outcome pieces = read_in_pieces(rest, 1 + data[1] % 97u);
  CONTAINER_CHECK(pieces.error == inline_run.error);
  CONTAINER_CHECK(pieces.written == inline_run.written);
  check_one_call(rest, inline_run);

  zorv_cli::container_header h;
  h.p.char_bits = static_cast<uint16_t>(1 + (data[0] >> 2) % 8);
  h.frame_size = zorv_cli::MIN_FRAME_SIZE + data[1] * 16u;
  zorv_cli::memory_source content(rest);
  zorv_cli::memory_sink packed;
  zorv_cli::compress_container(content, packed, h, workers, nullptr);
  const outcome back = decode(packed.data, workers);
  CONTAINER_CHECK(back.error.empty());
  // Below 8 bits every octet is reduced to its low char_bits bits.
  std::vector<uint8_t> want(rest.begin(), rest.end());
  for (uint8_t& c : want) c = static_cast<uint8_t>(c & ((1u << h.p.char_bits) - 1));
  CONTAINER_CHECK(back.written == want);
  return 0;
}
