// The .zrv container, record by record (docs/container.md has the layout):
// a header with the parameters, frames that are each a whole stream with
// their lengths and checksum, and an end record for the whole content.
// All numbers are little-endian. Every record carries a check of its own
// fields, so a damaged length is reported where it is, not as the wrong
// frame further on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "zorv/zorv.h"

namespace zorv_cli {

inline constexpr std::array<uint8_t, 4> MAGIC = {0x89, 'Z', 'R', 'V'};
inline constexpr uint8_t FORMAT_VERSION = 1;

inline constexpr size_t HEADER_SIZE = 20;
inline constexpr size_t FRAME_HEADER_SIZE = 20;
inline constexpr size_t END_RECORD_SIZE = 32;
// Frame and end record both start with four octets: a frame's original
// length, or END_TAG for the end record. No length is near END_TAG, so no
// flipped bit turns a frame into an end record.
inline constexpr size_t RECORD_TAG_SIZE = 4;
inline constexpr uint32_t END_TAG = 0xffffffff;

// The frame size: small enough that a file of a few MB spreads over many
// cores, large enough that restarting the dictionary costs little ratio
// (measured in bench/zorv_bench.sh). A file of known size below
// SMALL_INPUT gets frames of SMALL_FRAME_SIZE instead, so that it still
// makes at least 16 frames; what that costs stays under 1% of ratio there.
inline constexpr uint32_t DEFAULT_FRAME_SIZE = 512 * 1024;
inline constexpr uint32_t SMALL_FRAME_SIZE = 256 * 1024;
inline constexpr uint64_t SMALL_INPUT = 16 * uint64_t{DEFAULT_FRAME_SIZE};
inline constexpr uint32_t MIN_FRAME_SIZE = 1024;
inline constexpr uint32_t MAX_FRAME_SIZE = 64 * 1024 * 1024;

// The default frame size for an input of `size` octets (0: unknown, as for a pipe).
inline uint32_t default_frame_size(uint64_t size) {
  return size != 0 && size < SMALL_INPUT ? SMALL_FRAME_SIZE : DEFAULT_FRAME_SIZE;
}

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

std::array<uint8_t, HEADER_SIZE> encode_header(const container_header& h);
std::array<uint8_t, FRAME_HEADER_SIZE> encode_frame_header(const frame_header& f,
                                                          uint64_t member_frame);
std::array<uint8_t, END_RECORD_SIZE> encode_end_record(const end_record& e);

bool has_magic(std::span<const uint8_t> octets);

// Each parse throws container_error when the record cannot be right.
// REQUIRES: the span holds the whole record.
container_header parse_header(std::span<const uint8_t, HEADER_SIZE> octets);
// A frame header's check is seeded with the frame's place in its container
// (member_frame, from 1), so that a frame moved, repeated or left out fails
// where it happens. frame is the number used in the messages.
frame_header parse_frame_header(std::span<const uint8_t, FRAME_HEADER_SIZE> octets,
                                const container_header& h, uint64_t member_frame, uint64_t frame);
end_record parse_end_record(std::span<const uint8_t, END_RECORD_SIZE> octets);

// The first four octets of a record: a frame's original length, or END_TAG.
uint32_t record_tag(std::span<const uint8_t, RECORD_TAG_SIZE> octets);

// Text for the messages and the listing: "P1=2048 P2=32 P3=8" and the rule.
std::string describe_params(const zorv::params& p);

}  // namespace zorv_cli
