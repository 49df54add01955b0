// The container reader against any bytes, with any number of workers: it
// gives a clear error or content whose every check passed, never a crash, a
// hang or unbounded memory, and the same outcome (octets written and error
// text) whatever the number of workers. The same bytes, taken as content,
// must come back exactly through a container of small frames.
//
// Input: octet 0 picks the workers (0 to 3) and the round trip's character
// bits, octet 1 the round trip's frame size; the rest is the container.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "cli/container_coding.h"
#include "cli/io.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned workers = data[0] % 4;
  const std::span<const uint8_t> rest(data + 2, size - 2);

  const outcome inline_run = decode(rest, 0);
  const outcome threaded = decode(rest, workers);
  CONTAINER_CHECK(inline_run.error == threaded.error);
  CONTAINER_CHECK(inline_run.written == threaded.written);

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
