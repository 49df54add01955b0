// One frame: a whole stream of the format, coded on its own by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/container.h"
#include "zorv/zorv.h"

namespace zorv_cli {

// A frame after coding: the octets to write, or why there are none.
struct coded_frame {
  std::vector<uint8_t> octets;  // the compressed stream, or the decoded original
  uint32_t original_length = 0; // octets of the original
  uint64_t checksum = 0;        // XXH3-64 of the original octets
  std::string error;            // decoding: what is wrong with the frame, empty when it is right
  uint64_t read_to = 0;         // decoding: container octets read up to the frame's end, for the meter
};

// Compresses one frame's original octets into a finished stream.
// Throws std::bad_alloc when the encoder cannot be had.
coded_frame encode_frame(const zorv::params& p, const std::vector<uint8_t>& original);

// Decodes one frame's stream and checks it against its header. `frame` is
// the number for the error text.
coded_frame decode_frame(const zorv::params& p, const std::vector<uint8_t>& stream,
                         const frame_header& f, uint64_t frame);

}  // namespace zorv_cli
