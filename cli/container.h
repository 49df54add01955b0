// The .zrv container as zorv's code sees it: the records of the container
// library (zorv/zrv.h; docs/container.md has the layout) as C++ values, and
// its faults as exceptions with the message the library gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "zorv/zorv.h"
#include "zorv/zrv.h"

namespace zorv_cli {

inline constexpr uint8_t FORMAT_VERSION = ZORV_ZRV_FORMAT_VERSION;

inline constexpr size_t HEADER_SIZE = ZORV_ZRV_HEADER_SIZE;
inline constexpr size_t FRAME_HEADER_SIZE = ZORV_ZRV_FRAME_RECORD_SIZE;
inline constexpr size_t END_RECORD_SIZE = ZORV_ZRV_END_RECORD_SIZE;

inline constexpr uint32_t DEFAULT_FRAME_SIZE = ZORV_ZRV_DEFAULT_FRAME_SIZE;
inline constexpr uint32_t SMALL_FRAME_SIZE = ZORV_ZRV_SMALL_FRAME_SIZE;
inline constexpr uint64_t SMALL_INPUT = ZORV_ZRV_SMALL_INPUT;
inline constexpr uint32_t MIN_FRAME_SIZE = ZORV_ZRV_MIN_FRAME_SIZE;
inline constexpr uint32_t MAX_FRAME_SIZE = ZORV_ZRV_MAX_FRAME_SIZE;

// The default frame size for an input of `size` octets (0: unknown, as for a pipe).
inline uint32_t default_frame_size(uint64_t size) { return zorv_zrv_default_frame_size(size); }

// Everything a reader needs to decode the frames.
struct container_header {
  zorv::params p;
  uint32_t frame_size = DEFAULT_FRAME_SIZE;  // original octets per frame; the last may hold fewer
};

struct frame_header {
  uint32_t original_length = 0;    // 1 to the frame size
  uint32_t compressed_length = 0;  // octets of the stream that follows
  uint64_t checksum = 0;           // XXH3-64 of the original octets
};

struct end_record {
  uint64_t frames = 0;    // frames in the container
  uint64_t length = 0;    // original octets of the whole content
  uint64_t checksum = 0;  // XXH3-64 of the whole content
};

// What is wrong with a container; the message names the frame where it can.
struct container_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

zorv_zrv_header to_zrv(const container_header& h);
container_header from_zrv(const zorv_zrv_header& h);

// REQUIRES: the header's parameters and frame size are in range.
std::array<uint8_t, HEADER_SIZE> encode_header(const container_header& h);
// member_frame is the frame's place in its container, from 1.
std::array<uint8_t, FRAME_HEADER_SIZE> encode_frame_header(const frame_header& f,
                                                          uint64_t member_frame);
std::array<uint8_t, END_RECORD_SIZE> encode_end_record(const end_record& e);

// Text for the listing: "P1=2048 P2=32 P3=8" and the rule.
std::string describe_params(const zorv::params& p);

}  // namespace zorv_cli
