// The records of a container: header, frame record and end record. Each
// ends with the low 32 bits of an XXH3 of its own fields, so a damaged
// length is reported where it is, not as the wrong frame further on.
#include <cstring>

#include "container/hash.h"
#include "zorv/zrv.h"

namespace {

// Turns the three records of a container into octets and back. Each writer lays its fields out
// with put_le at fixed offsets and then calls seal, which must come last because the check covers
// every octet before it; each parser reads with get_le and compares the check through sealed.
// Nothing is kept between calls, so a frame's place in its container comes from the caller as
// member_frame and is mixed into the check as its seed. The reader asks zorv_zrv_is_end_record
// about the first four octets of a record to choose between the frame and end parsers.
constexpr uint8_t MAGIC[4] = {0x89, 'Z', 'R', 'V'};
// Frame and end record both start with four octets: a frame's original
// length, or this tag. No length is near it, so no flipped bit turns a frame
// into an end record.
constexpr uint32_t END_TAG = 0xffffffff;

// Shifts rather than a memory copy, so the octets come out the same on any host. Lowest octet
// first: 0x1234 in 2 octets is written 34 12. Bits of v above the given octets are dropped.
void put_le(uint8_t* at, uint64_t v, int octets) {
  for (int i = 0; i < octets; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Goes from the last octet to the first, since the last is the highest: 34 12 gives 0x12, then
// 0x12 << 8 | 0x34 = 0x1234. At most 8 octets fit the result.
uint64_t get_le(const uint8_t* at, int octets) {
  uint64_t v = 0;
  for (int i = octets - 1; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

uint32_t record_check(const uint8_t* fields, size_t n, uint64_t seed) {
  return static_cast<uint32_t>(zorv_zrv::xxh3(fields, n, seed));
}

// Writes the check of the fields before it into the last four octets.
void seal(uint8_t* record, size_t size, uint64_t seed = 0) {
  put_le(record + size - 4, record_check(record, size - 4, seed), 4);
}

// The seed must be the one the record was sealed with. A frame record sealed as frame 2 and read
// as frame 3 fails here even with every octet intact, which is how a frame out of place is
// noticed.
bool sealed(const uint8_t* record, size_t size, uint64_t seed = 0) {
  return get_le(record + size - 4, 4) == record_check(record, size - 4, seed);
}

bool frame_size_valid(uint32_t size) {
  return size >= ZORV_ZRV_MIN_FRAME_SIZE && size <= ZORV_ZRV_MAX_FRAME_SIZE;
}

}  // namespace

extern "C" {

const char* zorv_zrv_status_text(zorv_zrv_status s) {
  // No default case, so a compiler can warn when a status is added without a text; a value outside
  // the enum reaches the return below.
  switch (s) {
    case ZORV_ZRV_OK: return "ok";
    case ZORV_ZRV_NEED_INPUT: return "more input needed";
    case ZORV_ZRV_BAD_ARGUMENT: return "null object or pointer, or a call out of turn";
    case ZORV_ZRV_BAD_PARAMS: return "parameters or frame size out of range";
    case ZORV_ZRV_NO_MEMORY: return "out of memory";
    case ZORV_ZRV_DST_TOO_SMALL: return "output room too small";
    case ZORV_ZRV_SELF_CHECK_FAILED:
      return "a frame just coded does not decode back to its input (a fault of the codec on this host)";
    case ZORV_ZRV_NOT_ZRV: return "not a zorv file";
    case ZORV_ZRV_TRUNCATED_HEADER: return "truncated in the header";
    case ZORV_ZRV_NEWER_VERSION: return "format version newer than this library reads";
    case ZORV_ZRV_DAMAGED_HEADER: return "damaged header (check mismatch)";
    case ZORV_ZRV_INVALID_HEADER: return "invalid header";
    case ZORV_ZRV_TRUNCATED: return "truncated";
    case ZORV_ZRV_DAMAGED_FRAME_RECORD: return "damaged header of a frame (or a frame out of place)";
    case ZORV_ZRV_INVALID_LENGTHS: return "invalid lengths in a frame";
    case ZORV_ZRV_SHORT_FRAME_NOT_LAST: return "a frame holds fewer octets than the frame size but is not the last";
    case ZORV_ZRV_MALFORMED_STREAM: return "malformed stream";
    case ZORV_ZRV_STREAM_TOO_LONG: return "stream decodes to more octets than its frame states";
    case ZORV_ZRV_STREAM_TOO_SHORT: return "stream decodes to fewer octets than its frame states";
    case ZORV_ZRV_CHECKSUM_MISMATCH: return "checksum mismatch";
    case ZORV_ZRV_DAMAGED_END_RECORD: return "damaged end record";
    case ZORV_ZRV_END_FRAMES_MISMATCH: return "end record disagrees with the frames: frame count";
    case ZORV_ZRV_END_LENGTH_MISMATCH: return "end record disagrees with the frames: length";
    case ZORV_ZRV_CONTENT_CHECKSUM_MISMATCH:
      return "end record disagrees with the frames: checksum mismatch in the whole content";
    case ZORV_ZRV_TRAILING_DATA: return "trailing data after the end record";
  }
  return "unknown status";
}

zorv_zrv_header zorv_zrv_default_header(void) {
  return {zorv_default_params(), ZORV_ZRV_DEFAULT_FRAME_SIZE, ZORV_ZRV_FORMAT_VERSION, 0};
}

uint32_t zorv_zrv_default_frame_size(uint64_t size) {
  // A size of 0 gets the default frame size, not the small one, and so does a size of exactly
  // ZORV_ZRV_SMALL_INPUT.
  return size != 0 && size < ZORV_ZRV_SMALL_INPUT ? ZORV_ZRV_SMALL_FRAME_SIZE
                                                  : ZORV_ZRV_DEFAULT_FRAME_SIZE;
}

zorv_zrv_status zorv_zrv_write_header(const zorv_zrv_header* h, uint8_t* out) {
  if (!h || !out) return ZORV_ZRV_BAD_ARGUMENT;
  // Checked before anything is written, so a refused header leaves out untouched, and char_bits (1
  // to 8) is known to fit its single octet.
  if (!zorv_params_valid(&h->params) || !frame_size_valid(h->frame_size)) return ZORV_ZRV_BAD_PARAMS;
  std::memcpy(out, MAGIC, sizeof MAGIC);
  // The version written is this library's own; h->version and h->reserved are not consulted.
  out[4] = ZORV_ZRV_FORMAT_VERSION;
  out[5] = h->params.escape == ZORV_ESCAPE_MOD_256 ? 0 : 1;
  out[6] = static_cast<uint8_t>(h->params.char_bits);
  out[7] = 0;
  put_le(&out[8], h->params.dict_size, 2);
  put_le(&out[10], h->params.max_string_len, 2);
  put_le(&out[12], h->frame_size, 4);
  seal(out, ZORV_ZRV_HEADER_SIZE);
  return ZORV_ZRV_OK;
}

zorv_zrv_status zorv_zrv_parse_header(const void* in, size_t n, zorv_zrv_header* h) {
  if (!h || (!in && n != 0)) return ZORV_ZRV_BAD_ARGUMENT;
  *h = {};
  const auto* o = static_cast<const uint8_t*>(in);
  // The length test comes first, so memcmp never reads a null or short input. The reader passes
  // just the four magic octets and takes any answer but NOT_ZRV, here TRUNCATED_HEADER, as a
  // match.
  if (n < sizeof MAGIC || std::memcmp(o, MAGIC, sizeof MAGIC) != 0) return ZORV_ZRV_NOT_ZRV;
  if (n < ZORV_ZRV_HEADER_SIZE) return ZORV_ZRV_TRUNCATED_HEADER;
  // The fields are filled in before they are judged, because the reader quotes the version,
  // parameters and frame size in its error texts.
  h->version = o[4];
  h->reserved = o[7];
  h->params.escape = o[5] == 0 ? ZORV_ESCAPE_MOD_256 : ZORV_ESCAPE_MOD_ALPHABET;
  h->params.char_bits = o[6];
  h->params.dict_size = static_cast<uint16_t>(get_le(&o[8], 2));
  h->params.max_string_len = static_cast<uint16_t>(get_le(&o[10], 2));
  h->frame_size = static_cast<uint32_t>(get_le(&o[12], 4));
  // The version comes before the check: a newer header may be laid out otherwise.
  if (o[4] > ZORV_ZRV_FORMAT_VERSION) return ZORV_ZRV_NEWER_VERSION;
  if (!sealed(o, ZORV_ZRV_HEADER_SIZE)) return ZORV_ZRV_DAMAGED_HEADER;
  // Reached with a matching check, so this refuses values that were sealed but are out of range.
  // o[5] is tested itself because the escape rule above maps every nonzero octet to the alphabet
  // rule.
  if (o[4] == 0 || o[5] > 1 || o[7] != 0 || !zorv_params_valid(&h->params) ||
      !frame_size_valid(h->frame_size)) {
    return ZORV_ZRV_INVALID_HEADER;
  }
  return ZORV_ZRV_OK;
}

void zorv_zrv_write_frame_record(const zorv_zrv_frame* f, uint64_t member_frame, uint8_t* out) {
  if (!f || !out) return;
  put_le(&out[0], f->original_length, 4);
  put_le(&out[4], f->compressed_length, 4);
  put_le(&out[8], f->checksum, 8);
  // The reader counts from 1 in each container, so member_frame must start at 1 again in an
  // appended one.
  seal(out, ZORV_ZRV_FRAME_RECORD_SIZE, member_frame);
}

zorv_zrv_status zorv_zrv_parse_frame_record(const uint8_t* in, const zorv_zrv_header* h,
                                            uint64_t member_frame, zorv_zrv_frame* f) {
  if (!in || !h || !f) return ZORV_ZRV_BAD_ARGUMENT;
  *f = {};
  // Tested before the lengths are read, so a damaged record leaves *f all zero.
  if (!sealed(in, ZORV_ZRV_FRAME_RECORD_SIZE, member_frame)) return ZORV_ZRV_DAMAGED_FRAME_RECORD;
  f->original_length = static_cast<uint32_t>(get_le(&in[0], 4));
  f->compressed_length = static_cast<uint32_t>(get_le(&in[4], 4));
  f->checksum = get_le(&in[8], 8);
  // Each length is held against what the codec can make of the other, so an impossible pair is
  // refused before the reader gathers the stream or a decoder makes room for it. Frames of no
  // octets are refused as well.
  if (f->original_length == 0 || f->original_length > h->frame_size || f->compressed_length == 0 ||
      f->compressed_length > zorv_encoder_bound(f->original_length) ||
      f->original_length > zorv_decoder_bound(f->compressed_length, &h->params)) {
    return ZORV_ZRV_INVALID_LENGTHS;
  }
  return ZORV_ZRV_OK;
}

int zorv_zrv_is_end_record(const uint8_t* in) { return in && get_le(in, 4) == END_TAG; }

void zorv_zrv_write_end_record(const zorv_zrv_end* e, uint8_t* out) {
  if (!e || !out) return;
  put_le(&out[0], END_TAG, 4);
  put_le(&out[4], e->frames, 8);
  put_le(&out[12], e->length, 8);
  put_le(&out[20], e->checksum, 8);
  seal(out, ZORV_ZRV_END_RECORD_SIZE);
}

zorv_zrv_status zorv_zrv_parse_end_record(const uint8_t* in, zorv_zrv_end* e) {
  if (!in || !e) return ZORV_ZRV_BAD_ARGUMENT;
  *e = {get_le(&in[4], 8), get_le(&in[12], 8), get_le(&in[20], 8)};
  // *e is already filled when the check fails, so its values count only after ZORV_ZRV_OK.
  return sealed(in, ZORV_ZRV_END_RECORD_SIZE) ? ZORV_ZRV_OK : ZORV_ZRV_DAMAGED_END_RECORD;
}

// A null input gives the checksum of no octets, whatever n says.
uint64_t zorv_zrv_checksum_of(const void* in, size_t n) { return zorv_zrv::xxh3(in, in ? n : 0); }

}  // extern "C"
