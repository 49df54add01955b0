// The streaming reader: a container read record by record from octets fed in
// pieces, checking its structure as it goes: every record's own check, the
// lengths, that only a container's last frame holds less than the frame
// size, the end record against the frames before it, and what follows an
// end record (nothing, or another container appended whole).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "container/hash.h"
#include "zorv/zrv.h"

namespace {

enum class step : uint8_t {
  magic,        // the first four octets of a header
  header_rest,  // the rest of the header
  tag,          // the first four octets of a frame record or an end record
  end_rest,     // the rest of an end record
  frame_rest,   // the rest of a frame record
  stream,       // a frame's stream
};

std::string params_text(const zorv_params& p) {
  return "P1=" + std::to_string(p.dict_size) + " P2=" + std::to_string(p.max_string_len) +
         " P3=" + std::to_string(p.char_bits) +
         (p.escape == ZORV_ESCAPE_MOD_256 ? " escape mod 256" : " escape mod alphabet");
}

}  // namespace

struct zorv_zrv_reader {
  step at = step::magic;
  uint8_t record[ZORV_ZRV_END_RECORD_SIZE] = {};
  size_t have = 0;              // octets of the current record in `record`
  std::vector<uint8_t> stream;  // the current frame's stream, when it came in pieces
  const uint8_t* frame_stream = nullptr;  // the stream of the frame last handed out, or null
  bool after_end = false;       // an end record was the last record read
  zorv_zrv_header header{};
  zorv_zrv_frame frame{};
  uint64_t frames = 0;          // frames read, over all containers
  uint64_t members = 0;         // containers begun
  uint64_t offset = 0;          // input octets taken
  uint64_t member_frames = 0;   // frames of the current container
  uint64_t member_length = 0;   // original octets its frame records state
  uint64_t short_frame = 0;     // a frame of it below the frame size (so the last), or 0
  uint64_t decoded_frames = 0;  // frames of it decoded by zorv_zrv_reader_decode
  XXH3_state_t content;         // of those frames' octets
  zorv_zrv_status fault = ZORV_ZRV_OK;
  std::string error;

  zorv_zrv_status fail(zorv_zrv_status s, std::string text) {
    fault = s;
    error = std::move(text);
    return s;
  }
  zorv_zrv_status truncated() {
    return fail(ZORV_ZRV_TRUNCATED, frames == 0 ? "truncated after the header"
                                                : "truncated after frame " + std::to_string(frames));
  }
  size_t need() const {
    switch (at) {
      case step::magic: case step::tag: return 4;
      case step::header_rest: return ZORV_ZRV_HEADER_SIZE;
      case step::end_rest: return ZORV_ZRV_END_RECORD_SIZE;
      case step::frame_rest: return ZORV_ZRV_FRAME_RECORD_SIZE;
      case step::stream: return frame.compressed_length;
    }
    return 0;
  }
  zorv_zrv_status finish_step(zorv_zrv_item* item);
  zorv_zrv_status read_header();
  zorv_zrv_status read_end(zorv_zrv_item* item);
  zorv_zrv_status hand_out_frame(const uint8_t* octets, zorv_zrv_item* item);
};

zorv_zrv_status zorv_zrv_reader::read_header() {
  const zorv_zrv_status s = zorv_zrv_parse_header(record, ZORV_ZRV_HEADER_SIZE, &header);
  switch (s) {
    case ZORV_ZRV_OK: break;
    case ZORV_ZRV_NEWER_VERSION:
      return fail(s, "format version " + std::to_string(header.version) +
                         " is newer than this program reads (" + std::to_string(ZORV_ZRV_FORMAT_VERSION) +
                         "); a newer zorv is needed");
    case ZORV_ZRV_DAMAGED_HEADER: return fail(s, "damaged header (check mismatch)");
    default:
      return fail(s, "invalid header (version " + std::to_string(header.version) + ", " +
                         params_text(header.params) + ", frame size " + std::to_string(header.frame_size) + ")");
  }
  ++members;
  member_frames = member_length = short_frame = decoded_frames = 0;
  XXH3_64bits_reset(&content);
  after_end = false;
  at = step::tag;
  return ZORV_ZRV_NEED_INPUT;
}

zorv_zrv_status zorv_zrv_reader::read_end(zorv_zrv_item* item) {
  zorv_zrv_end e;
  if (zorv_zrv_parse_end_record(record, &e) != ZORV_ZRV_OK) {
    return fail(ZORV_ZRV_DAMAGED_END_RECORD, "damaged end record");
  }
  if (e.frames != member_frames) {
    return fail(ZORV_ZRV_END_FRAMES_MISMATCH, "end record disagrees with the frames: it counts " +
                                                  std::to_string(e.frames) + " frames, the container holds " +
                                                  std::to_string(member_frames));
  }
  if (e.length != member_length) {
    return fail(ZORV_ZRV_END_LENGTH_MISMATCH, "end record disagrees with the frames: it states " +
                                                  std::to_string(e.length) + " octets, the frames hold " +
                                                  std::to_string(member_length));
  }
  if (decoded_frames == member_frames && XXH3_64bits_digest(&content) != e.checksum) {
    return fail(ZORV_ZRV_CONTENT_CHECKSUM_MISMATCH,
                "end record disagrees with the frames: checksum mismatch in the whole content");
  }
  after_end = true;
  at = step::magic;
  *item = {};
  item->kind = ZORV_ZRV_ITEM_END;
  item->header = header;
  item->end = e;
  item->frame_number = frames;
  item->members = members;
  item->offset = offset;
  return ZORV_ZRV_OK;
}

zorv_zrv_status zorv_zrv_reader::hand_out_frame(const uint8_t* octets, zorv_zrv_item* item) {
  ++frames;
  ++member_frames;
  member_length += frame.original_length;
  if (frame.original_length < header.frame_size) short_frame = frames;
  frame_stream = octets;
  at = step::tag;
  *item = {};
  item->kind = ZORV_ZRV_ITEM_FRAME;
  item->header = header;
  item->frame = frame;
  item->stream = octets;
  item->frame_number = frames;
  item->members = members;
  item->offset = offset;
  return ZORV_ZRV_OK;
}

// The current step's octets are all in: checks them and moves on. NEED_INPUT
// when no item is complete yet.
zorv_zrv_status zorv_zrv_reader::finish_step(zorv_zrv_item* item) {
  switch (at) {
    case step::magic:
      if (zorv_zrv_parse_header(record, 4, &header) == ZORV_ZRV_NOT_ZRV) {
        return after_end ? fail(ZORV_ZRV_TRAILING_DATA, "trailing data after the end record")
                         : fail(ZORV_ZRV_NOT_ZRV, "not a zorv file");
      }
      at = step::header_rest;
      return ZORV_ZRV_NEED_INPUT;
    case step::header_rest:
      have = 0;
      return read_header();
    case step::tag:
      if (zorv_zrv_is_end_record(record)) {
        at = step::end_rest;
        return ZORV_ZRV_NEED_INPUT;
      }
      if (short_frame != 0) {
        return fail(ZORV_ZRV_SHORT_FRAME_NOT_LAST, "frame " + std::to_string(short_frame) +
                                                       " holds fewer octets than the frame size but is not the last");
      }
      at = step::frame_rest;
      return ZORV_ZRV_NEED_INPUT;
    case step::end_rest:
      have = 0;
      return read_end(item);
    case step::frame_rest: {
      have = 0;
      const zorv_zrv_status s = zorv_zrv_parse_frame_record(record, &header, member_frames + 1, &frame);
      if (s == ZORV_ZRV_DAMAGED_FRAME_RECORD) {
        return fail(s, "damaged header of frame " + std::to_string(frames + 1) + " (or a frame out of place)");
      }
      if (s != ZORV_ZRV_OK) {
        return fail(s, "invalid lengths in frame " + std::to_string(frames + 1) + " (" +
                           std::to_string(frame.original_length) + " octets from " +
                           std::to_string(frame.compressed_length) + ")");
      }
      at = step::stream;
      stream.clear();
      return ZORV_ZRV_NEED_INPUT;
    }
    case step::stream:
      return hand_out_frame(stream.data(), item);
  }
  return ZORV_ZRV_NEED_INPUT;
}

extern "C" {

zorv_zrv_reader* zorv_zrv_reader_create(void) {
  auto* r = new (std::nothrow) zorv_zrv_reader;
  if (r) XXH3_64bits_reset(&r->content);
  return r;
}

void zorv_zrv_reader_free(zorv_zrv_reader* r) { delete r; }

zorv_zrv_status zorv_zrv_reader_next(zorv_zrv_reader* r, const void* in, size_t n, size_t* taken,
                                     zorv_zrv_item* item) {
  if (taken) *taken = 0;
  if (!r || !taken || !item || (!in && n != 0)) return ZORV_ZRV_BAD_ARGUMENT;
  if (r->fault != ZORV_ZRV_OK) return r->fault;
  r->frame_stream = nullptr;
  const auto* octets = static_cast<const uint8_t*>(in);
  size_t pos = 0;
  try {
    for (;;) {
      const size_t need = r->need();
      size_t got;
      if (r->at == step::stream) {
        if (r->stream.empty() && n - pos >= need) {
          // The whole stream is in the caller's input: handed out from there.
          pos += need;
          r->offset += need;
          *taken = pos;
          return r->hand_out_frame(octets + pos - need, item);
        }
        // Grows with what arrives, not with what the record states, and
        // never past that.
        const size_t step_size = std::min(need - r->stream.size(), n - pos);
        if (r->stream.capacity() < r->stream.size() + step_size) {
          r->stream.reserve(std::min(need, std::max(2 * r->stream.capacity(), r->stream.size() + step_size)));
        }
        r->stream.insert(r->stream.end(), octets + pos, octets + pos + step_size);
        got = r->stream.size();
        pos += step_size;
        r->offset += step_size;
      } else {
        const size_t step_size = std::min(need - r->have, n - pos);
        if (step_size != 0) std::memcpy(r->record + r->have, octets + pos, step_size);
        r->have += step_size;
        got = r->have;
        pos += step_size;
        r->offset += step_size;
      }
      *taken = pos;
      if (got < need) return ZORV_ZRV_NEED_INPUT;
      const zorv_zrv_status s = r->finish_step(item);
      if (s != ZORV_ZRV_NEED_INPUT) return s;
    }
  } catch (const std::bad_alloc&) {
    return r->fail(ZORV_ZRV_NO_MEMORY, "out of memory");
  }
}

zorv_zrv_status zorv_zrv_reader_end(zorv_zrv_reader* r) {
  if (!r) return ZORV_ZRV_BAD_ARGUMENT;
  if (r->fault != ZORV_ZRV_OK) return r->fault;
  switch (r->at) {
    case step::magic:
      if (r->after_end) {
        return r->have == 0 ? ZORV_ZRV_OK : r->fail(ZORV_ZRV_TRAILING_DATA, "trailing data after the end record");
      }
      return r->fail(ZORV_ZRV_NOT_ZRV, "not a zorv file");
    case step::header_rest:
      return r->members == 0 ? r->fail(ZORV_ZRV_TRUNCATED_HEADER, "truncated in the header") : r->truncated();
    default:
      return r->truncated();
  }
}

zorv_zrv_status zorv_zrv_reader_decode(zorv_zrv_reader* r, void* out, size_t cap, size_t* written) {
  if (written) *written = 0;
  if (!r || !written || !r->frame_stream) return ZORV_ZRV_BAD_ARGUMENT;
  uint16_t error_value = 0;
  const zorv_zrv_status s =
      zorv_zrv_decode_frame(&r->header, &r->frame, r->frame_stream, out, cap, written, &error_value);
  // A fault of the call (room, memory) leaves the frame to be decoded again.
  if (s != ZORV_ZRV_OK && s < ZORV_ZRV_NOT_ZRV) return s;
  r->frame_stream = nullptr;
  if (s != ZORV_ZRV_OK) {
    char text[160];
    zorv_zrv_frame_fault_text(s, r->frames, &r->frame, *written, error_value, text, sizeof text);
    return r->fail(s, text);
  }
  XXH3_64bits_update(&r->content, out, *written);
  ++r->decoded_frames;
  return ZORV_ZRV_OK;
}

const char* zorv_zrv_reader_error_text(const zorv_zrv_reader* r) { return r ? r->error.c_str() : ""; }

}  // extern "C"
