// Reads a container record by record through the container library's
// streaming reader, which checks its structure as it goes: every record's
// own check, the lengths, the end record against the frames before it, that
// only a container's last frame holds less than the frame size, and what
// follows an end record (nothing, or another container appended whole, as
// `zorv -c a b` writes).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cli/container.h"
#include "cli/io.h"

namespace zorv_cli {

enum class container_item : uint8_t {
  frame,        // frame() and stream() describe the next frame
  member_end,   // a container's end record was read and agrees with its frames
  input_end,    // the input ended after an end record
};

class container_reader {
 public:
  // Throws std::bad_alloc when the reader cannot be had.
  explicit container_reader(source& in);

  // The next item; throws container_error for a damaged, truncated or
  // foreign input, and io_error when reading fails. With skip_stream the
  // frame's stream is read past, not kept.
  container_item next(bool skip_stream = false);

  const container_header& header() const { return header_; }  // of the current container
  const frame_header& frame() const { return frame_; }
  std::vector<uint8_t>& stream() { return stream_; }  // the frame's stream, for taking
  const end_record& end() const { return end_; }

  uint64_t frames() const { return frames_; }            // frames read, over all containers
  uint64_t octets_read() const { return octets_read_; }  // container octets up to the last item
  uint64_t members() const { return members_; }          // containers begun

 private:
  struct release {
    void operator()(zorv_zrv_reader* r) const { zorv_zrv_reader_free(r); }
  };

  [[noreturn]] void fault() const;

  source& in_;
  std::unique_ptr<zorv_zrv_reader, release> reader_;
  std::vector<uint8_t> chunk_;  // input read and not yet taken by the reader: [taken_, filled_)
  size_t taken_ = 0;
  size_t filled_ = 0;
  container_header header_;
  frame_header frame_;
  std::vector<uint8_t> stream_;
  end_record end_;
  uint64_t frames_ = 0;
  uint64_t octets_read_ = 0;  // up to the end of the last item
  uint64_t read_total_ = 0;   // octets read from the source
  uint64_t members_ = 0;
};

}  // namespace zorv_cli
