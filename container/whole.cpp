// Whole containers in one call: what `zorv` writes for an input held in
// memory, and every container of a file decoded with every check.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "container/hash.h"
#include "zorv/zrv.h"

namespace {

struct frame_plan {
  const uint8_t* in;
  size_t n;
  uint32_t frame_size;
  size_t frames;
  size_t length(size_t i) const { return std::min<size_t>(frame_size, n - i * size_t{frame_size}); }
};

// Codes frame i into out[0, cap) and writes its reduced octets (below 8 bits
// per character) at their place in `reduced`.
zorv_zrv_status code_frame(const zorv_zrv_header& h, const frame_plan& plan, size_t i, uint8_t* out,
                           size_t cap, size_t* written, uint8_t* reduced) {
  const size_t at = i * size_t{plan.frame_size};
  return zorv_zrv_encode_frame(&h, i + 1, plan.in + at, plan.length(i), out, cap, written, nullptr,
                               reduced ? reduced + at : nullptr);
}

// One frame after another on the calling thread, each straight into the
// output when the room left is the frame's bound, else through scratch.
zorv_zrv_status code_in_turn(const zorv_zrv_header& h, const frame_plan& plan, uint8_t* out,
                             size_t cap, size_t* pos, uint8_t* reduced) {
  std::vector<uint8_t> scratch;
  for (size_t i = 0; i < plan.frames; ++i) {
    const size_t bound = zorv_zrv_frame_bound(plan.length(i));
    const bool direct = cap - *pos >= bound;
    if (!direct) scratch.resize(bound);
    uint8_t* to = direct ? out + *pos : scratch.data();
    size_t written = 0;
    const zorv_zrv_status s = code_frame(h, plan, i, to, bound, &written, reduced);
    if (s != ZORV_ZRV_OK) return s;
    if (!direct) {
      if (cap - *pos < written) return ZORV_ZRV_DST_TOO_SMALL;
      std::memcpy(out + *pos, to, written);
    }
    *pos += written;
  }
  return ZORV_ZRV_OK;
}

// Frames on several threads, each into a slot of its bound (the room is at
// least the sum of them), then moved down into place in order: the same
// octets as in turn.
zorv_zrv_status code_in_parallel(const zorv_zrv_header& h, const frame_plan& plan, unsigned threads,
                                 uint8_t* out, size_t* pos, uint8_t* reduced) {
  std::vector<size_t> slot(plan.frames), written(plan.frames, 0);
  std::vector<zorv_zrv_status> status(plan.frames, ZORV_ZRV_OK);
  for (size_t i = 0, at = *pos; i < plan.frames; ++i) {
    slot[i] = at;
    at += zorv_zrv_frame_bound(plan.length(i));
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < plan.frames;) {
      status[i] = code_frame(h, plan, i, out + slot[i], zorv_zrv_frame_bound(plan.length(i)),
                             &written[i], reduced);
    }
  };
  std::vector<std::thread> pool;
  // Room for every thread before any starts: nothing after this throws but
  // the start of a thread.
  pool.reserve(std::min<size_t>(threads, plan.frames));
  try {
    for (unsigned t = 1; t < threads && t < plan.frames; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the ones there are do all the frames.
  }
  work();
  for (std::thread& t : pool) t.join();
  for (size_t i = 0; i < plan.frames; ++i) {
    if (status[i] != ZORV_ZRV_OK) return status[i];
    std::memmove(out + *pos, out + slot[i], written[i]);
    *pos += written[i];
  }
  return ZORV_ZRV_OK;
}

zorv_zrv_status compress(const uint8_t* in, size_t n, uint8_t* out, size_t cap,
                         const zorv_zrv_options& o, size_t* written) {
  const zorv_zrv_header h{o.params, o.frame_size != 0 ? o.frame_size : zorv_zrv_default_frame_size(n),
                          ZORV_ZRV_FORMAT_VERSION, 0};
  uint8_t header[ZORV_ZRV_HEADER_SIZE];
  const zorv_zrv_status hs = zorv_zrv_write_header(&h, header);
  if (hs != ZORV_ZRV_OK) return hs;
  if (cap < ZORV_ZRV_HEADER_SIZE + ZORV_ZRV_END_RECORD_SIZE) return ZORV_ZRV_DST_TOO_SMALL;
  std::memcpy(out, header, sizeof header);
  const frame_plan plan{in, n, h.frame_size, (n + h.frame_size - 1) / h.frame_size};
  // The content's checksum is of the octets as they decode back, which
  // below 8 bits per character the frames' coding gives.
  std::vector<uint8_t> reduced(h.params.char_bits < 8 ? n : 0);
  uint8_t* reduced_at = reduced.empty() ? nullptr : reduced.data();
  size_t pos = ZORV_ZRV_HEADER_SIZE;
  const size_t room = cap - ZORV_ZRV_END_RECORD_SIZE;
  const zorv_zrv_status s =
      o.threads > 1 && plan.frames > 1 && cap >= zorv_zrv_compress_bound(n)
          ? code_in_parallel(h, plan, o.threads, out, &pos, reduced_at)
          : code_in_turn(h, plan, out, room, &pos, reduced_at);
  if (s != ZORV_ZRV_OK) return s;
  const zorv_zrv_end e{plan.frames, n, zorv_zrv::xxh3(reduced_at ? reduced_at : in, reduced_at || in ? n : 0)};
  zorv_zrv_write_end_record(&e, out + pos);
  *written = pos + ZORV_ZRV_END_RECORD_SIZE;
  return ZORV_ZRV_OK;
}

// Reads every container of in[0, n), handing each frame to on_frame, which
// returns ZORV_ZRV_OK to go on.
template <typename OnFrame>
zorv_zrv_status read_all(const void* in, size_t n, OnFrame on_frame) {
  zorv_zrv_reader* r = zorv_zrv_reader_create();
  if (!r) return ZORV_ZRV_NO_MEMORY;
  const auto* at = static_cast<const uint8_t*>(in);
  zorv_zrv_status s;
  for (;;) {
    size_t taken = 0;
    zorv_zrv_item item;
    s = zorv_zrv_reader_next(r, at, n, &taken, &item);
    at += taken;
    n -= taken;
    if (s == ZORV_ZRV_NEED_INPUT) {
      s = zorv_zrv_reader_end(r);
      break;
    }
    if (s != ZORV_ZRV_OK) break;
    if (item.kind == ZORV_ZRV_ITEM_FRAME && (s = on_frame(r, item)) != ZORV_ZRV_OK) break;
  }
  zorv_zrv_reader_free(r);
  return s;
}

}  // namespace

extern "C" {

zorv_zrv_options zorv_zrv_default_options(void) { return {zorv_default_params(), 0, 0}; }

size_t zorv_zrv_compress_bound(size_t n) {
  // Frames of the least size give the most records; each frame's stream
  // is within the encoder's bound of its length.
  const size_t frames = n / ZORV_ZRV_MIN_FRAME_SIZE + 1;
  const size_t most = static_cast<size_t>(-1);
  if (n > (most - 64 - 36 * frames) / 3) return 0;
  return ZORV_ZRV_HEADER_SIZE + ZORV_ZRV_END_RECORD_SIZE + 2 * n + n / 8 +
         frames * (ZORV_ZRV_FRAME_RECORD_SIZE + 16);
}

zorv_zrv_status zorv_zrv_compress(const void* in, size_t n, void* out, size_t cap,
                                  const zorv_zrv_options* options, size_t* written) {
  if (written) *written = 0;
  if ((!in && n != 0) || !out || !written) return ZORV_ZRV_BAD_ARGUMENT;
  try {
    return compress(static_cast<const uint8_t*>(in), n, static_cast<uint8_t*>(out), cap,
                    options ? *options : zorv_zrv_default_options(), written);
  } catch (const std::bad_alloc&) {
    return ZORV_ZRV_NO_MEMORY;
  }
}

zorv_zrv_status zorv_zrv_decompressed_size(const void* in, size_t n, uint64_t* size) {
  if ((!in && n != 0) || !size) return ZORV_ZRV_BAD_ARGUMENT;
  *size = 0;
  return read_all(in, n, [&](zorv_zrv_reader*, const zorv_zrv_item& item) {
    *size += item.frame.original_length;
    return ZORV_ZRV_OK;
  });
}

zorv_zrv_status zorv_zrv_decompress(const void* in, size_t n, void* out, size_t cap, size_t* written) {
  if (written) *written = 0;
  if ((!in && n != 0) || (!out && cap != 0) || !written) return ZORV_ZRV_BAD_ARGUMENT;
  auto* to = static_cast<uint8_t*>(out);
  return read_all(in, n, [&](zorv_zrv_reader* r, const zorv_zrv_item& item) {
    if (cap - *written < item.frame.original_length) return ZORV_ZRV_DST_TOO_SMALL;
    size_t got = 0;
    const zorv_zrv_status s = zorv_zrv_reader_decode(r, to + *written, cap - *written, &got);
    if (s == ZORV_ZRV_OK) *written += got;
    return s;
  });
}

}  // extern "C"
