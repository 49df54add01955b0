#include "cli/frame_coding.h"

#include <cstring>
#include <new>

namespace zorv_cli {

void octet_buffer::shrink(size_t size) {
  // Shrinking keeps the block where it is when it cannot move it.
  if (void* kept = std::realloc(data_.get(), size == 0 ? 1 : size)) {
    (void)data_.release();
    data_.reset(static_cast<uint8_t*>(kept));
  }
  size_ = size;
}

coded_frame encode_frame(const zorv::params& p, std::vector<uint8_t> original) {
  const zorv_zrv_header h = to_zrv({p, MAX_FRAME_SIZE});
  const size_t bound = zorv_zrv_frame_bound(original.size());
  coded_frame c;
  c.octets = octet_buffer(static_cast<uint8_t*>(std::malloc(bound)), bound);
  if (!c.octets.data()) throw std::bad_alloc();
  size_t written = 0;
  zorv_zrv_frame f;
  // Below 8 bits per character the original is reduced in place to what
  // decoding gives back.
  const zorv_zrv_status s = zorv_zrv_encode_frame(&h, 1, original.data(), original.size(), c.octets.data(),
                                                  bound, &written, &f, original.data());
  if (s == ZORV_ZRV_NO_MEMORY) throw std::bad_alloc();
  if (s != ZORV_ZRV_OK) throw std::logic_error(zorv_zrv_status_text(s));
  // The record is written when the frame's place is known: only the stream
  // is kept, at its real size (the bound is about twice the frame).
  std::memmove(c.octets.data(), c.octets.data() + FRAME_HEADER_SIZE, f.compressed_length);
  c.octets.shrink(f.compressed_length);
  c.original = std::move(original);
  c.original_length = f.original_length;
  c.checksum = f.checksum;
  return c;
}

coded_frame decode_frame(const zorv::params& p, const std::vector<uint8_t>& stream,
                         const frame_header& h, uint64_t frame) {
  const zorv_zrv_header zh = to_zrv({p, MAX_FRAME_SIZE});
  const zorv_zrv_frame zf{h.original_length, h.compressed_length, h.checksum};
  coded_frame f;
  f.original_length = h.original_length;
  f.checksum = h.checksum;
  uint8_t* octets = nullptr;
  size_t written = 0;
  uint16_t error_value = 0;
  const zorv_zrv_status s =
      zorv_zrv_decode_frame_alloc(&zh, &zf, stream.data(), &octets, &written, &error_value);
  if (s == ZORV_ZRV_NO_MEMORY) throw std::bad_alloc();
  if (s == ZORV_ZRV_OK) {
    f.octets = octet_buffer(octets, written);
  } else {
    char text[160];
    zorv_zrv_frame_fault_text(s, frame, &zf, written, error_value, text, sizeof text);
    f.error = text;
  }
  return f;
}

}  // namespace zorv_cli
