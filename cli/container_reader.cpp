#include "cli/container_reader.h"

#include <algorithm>
#include <array>

namespace zorv_cli {

// Streams are read in steps of this many octets, so that memory follows what
// the input really holds, not what a damaged length claims.
constexpr size_t STREAM_STEP = 1 << 20;

container_reader::container_reader(source& in) : in_(in) {
  std::array<uint8_t, HEADER_SIZE> h;
  const size_t n = read_full(in_, h);
  octets_read_ += n;
  if (!has_magic(std::span(h).first(n))) throw container_error("not a zorv file");
  if (n < HEADER_SIZE) throw container_error("truncated in the header");
  header_ = parse_header(h);
  members_ = 1;
}

void container_reader::truncated() const {
  throw container_error(frames_ == 0 ? "truncated after the header"
                                     : "truncated after frame " + std::to_string(frames_));
}

void container_reader::read_exactly(std::span<uint8_t> buf) {
  const size_t n = read_full(in_, buf);
  octets_read_ += n;
  if (n != buf.size()) truncated();
}

void container_reader::read_stream(uint32_t length, bool skip) {
  stream_.clear();
  std::vector<uint8_t> scratch;
  std::vector<uint8_t>& into = skip ? scratch : stream_;
  for (size_t have = 0; have < length;) {
    const size_t step = std::min<size_t>(STREAM_STEP, length - have);
    into.resize((skip ? 0 : have) + step);
    read_exactly(std::span(into).last(step));
    have += step;
  }
}

container_item container_reader::next(bool skip_stream) {
  if (after_end_) {
    // Another container may follow; anything else is not ours.
    std::array<uint8_t, HEADER_SIZE> h;
    const size_t n = read_full(in_, h);
    octets_read_ += n;
    if (n == 0) return container_item::input_end;
    if (!has_magic(std::span(h).first(n))) throw container_error("trailing data after the end record");
    if (n < HEADER_SIZE) truncated();
    header_ = parse_header(h);
    ++members_;
    member_frames_ = 0;
    member_length_ = 0;
    short_frame_ = 0;
    after_end_ = false;
  }
  std::array<uint8_t, END_RECORD_SIZE> r;
  read_exactly(std::span(r).first(RECORD_TAG_SIZE));
  if (record_tag(std::span(r).first<RECORD_TAG_SIZE>()) == END_TAG) {
    read_exactly(std::span(r).subspan(RECORD_TAG_SIZE));
    end_ = parse_end_record(r);
    if (end_.frames != member_frames_) {
      throw container_error("end record disagrees with the frames: it counts " +
                            std::to_string(end_.frames) + " frames, the container holds " +
                            std::to_string(member_frames_));
    }
    if (end_.length != member_length_) {
      throw container_error("end record disagrees with the frames: it states " +
                            std::to_string(end_.length) + " octets, the frames hold " +
                            std::to_string(member_length_));
    }
    after_end_ = true;
    return container_item::member_end;
  }
  if (short_frame_ != 0) {
    throw container_error("frame " + std::to_string(short_frame_) +
                          " holds fewer octets than the frame size but is not the last");
  }
  std::span<uint8_t, FRAME_HEADER_SIZE> fh = std::span(r).first<FRAME_HEADER_SIZE>();
  read_exactly(fh.subspan(RECORD_TAG_SIZE));
  frame_ = parse_frame_header(fh, header_, member_frames_ + 1, frames_ + 1);
  read_stream(frame_.compressed_length, skip_stream);
  ++frames_;
  ++member_frames_;
  member_length_ += frame_.original_length;
  if (frame_.original_length < header_.frame_size) short_frame_ = frames_;
  return container_item::frame;
}

}  // namespace zorv_cli
