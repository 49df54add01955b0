// One frame: a whole stream of the format, coded on its own by one thread
// through the container library.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/container.h"
#include "zorv/zorv.h"

namespace zorv_cli {

// Octets in memory from the heap, as the container library hands them out:
// room it took only as its stream filled it, taken over without a copy.
class octet_buffer {
 public:
  octet_buffer() = default;
  octet_buffer(uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* begin() const { return data(); }
  uint8_t* end() const { return data() + size_; }
  void clear() {
    data_.reset();
    size_ = 0;
  }
  // Keeps the first `size` octets only, giving the rest back to the heap.
  void shrink(size_t size);

 private:
  struct release {
    void operator()(uint8_t* p) const { zorv_zrv_free(p); }
  };
  std::unique_ptr<uint8_t, release> data_;
  size_t size_ = 0;
};

// A frame after coding: the octets to write, or why there are none.
struct coded_frame {
  octet_buffer octets;            // the compressed stream, or the decoded original
  std::vector<uint8_t> original;  // compressing: the original as it decodes back, for the
                                  // content's checksum
  uint32_t original_length = 0;   // octets of the original
  uint64_t checksum = 0;          // XXH3-64 of the original octets
  std::string error;              // decoding: what is wrong with the frame, empty when it is right
  uint64_t read_to = 0;           // decoding: container octets read up to the frame's end, for the meter
};

// Compresses one frame's original octets (1 to MAX_FRAME_SIZE of them) into
// a finished stream. Throws std::bad_alloc when memory cannot be had.
coded_frame encode_frame(const zorv::params& p, std::vector<uint8_t> original);

// Decodes one frame's stream and checks it against its header. `frame` is
// the number for the error text. Throws std::bad_alloc as encode_frame does.
coded_frame decode_frame(const zorv::params& p, const std::vector<uint8_t>& stream,
                         const frame_header& f, uint64_t frame);

}  // namespace zorv_cli
