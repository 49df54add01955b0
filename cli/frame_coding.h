// One frame: a whole stream of the format, coded on its own by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli/container.h"
#include "zorv/zorv.h"

namespace zorv_cli {

// Gives new elements no value: room a coder is about to write into is not
// zero-filled first, so pages of it the coder never reaches are never
// touched and cost no memory.
template <typename T>
struct uninitialised_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = uninitialised_allocator<U>;
  };
  uninitialised_allocator() = default;
  template <typename U>
  explicit uninitialised_allocator(const uninitialised_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using octet_buffer = std::vector<uint8_t, uninitialised_allocator<uint8_t>>;

// A frame after coding: the octets to write, or why there are none.
struct coded_frame {
  octet_buffer octets;          // the compressed stream, or the decoded original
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
