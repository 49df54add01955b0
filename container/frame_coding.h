// Decoding one frame's stream into room that may grow, shared by the calls
// that decode into the caller's memory and into memory from the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorv/zrv.h"

namespace zorv_zrv {

// Where decoded octets go: `data[0, size)` now, and grow() to make it
// f.original_length long (false when that memory cannot be had).
struct frame_room {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool (*grow)(frame_room& room, size_t size) = nullptr;
};

// Decodes f's stream and checks its length, not its checksum. *written gets
// the octets the stream decoded to.
zorv_zrv_status decode_stream(const zorv_zrv_header& h, const zorv_zrv_frame& f,
                              const uint8_t* stream, frame_room& room, size_t* written,
                              uint16_t* error_value);

}  // namespace zorv_zrv
