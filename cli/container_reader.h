// Reads a container record by record, checking its structure as it goes:
// every record's own check, the lengths, the end record against the frames
// before it, that only a container's last frame holds less than the frame
// size, and what follows an end record (nothing, or another container
// appended whole, as `zorv -c a b` writes).
#pragma once

#include <cstdint>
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
  // Reads the first header. Throws container_error.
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
  uint64_t octets_read() const { return octets_read_; }  // container octets read so far
  uint64_t members() const { return members_; }          // containers begun

 private:
  void read_header();
  void read_exactly(std::span<uint8_t> buf);
  void read_stream(uint32_t length, bool skip);
  [[noreturn]] void truncated() const;

  source& in_;
  container_header header_;
  frame_header frame_;
  std::vector<uint8_t> stream_;
  end_record end_;
  uint64_t frames_ = 0;
  uint64_t octets_read_ = 0;
  uint64_t members_ = 0;
  uint64_t member_frames_ = 0;  // frames of the current container
  uint64_t member_length_ = 0;  // original octets its frame headers state
  uint64_t short_frame_ = 0;    // a frame of it below the frame size (so the last), or 0
  bool after_end_ = false;      // the last item was member_end
};

}  // namespace zorv_cli
