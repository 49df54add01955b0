// One frame: a whole stream of the format, coded on its own, so frames may
// be coded on as many threads as there are.
#include "container/frame_coding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "container/hash.h"

namespace zorv_zrv {
namespace {

// Room a decoding from the heap starts with; the rest comes once it is filled.
constexpr size_t FIRST_ROOM = size_t{1} << 20;

// A decoder stops at a full room before taking the rest of its input, even
// when the rest writes nothing: past the stated length it is given this much
// more, and a right stream ends there writing nothing, where one that writes
// into it or asks for more has gone past its length. More than one string.
constexpr size_t SLACK = 250 + 256;

struct decoder_owner {
  zorv_decoder* d;
  ~decoder_owner() { zorv_decoder_free(d); }
};

bool params_and_size_valid(const zorv_zrv_header& h) {
  return zorv_params_valid(&h.params) && h.frame_size >= ZORV_ZRV_MIN_FRAME_SIZE &&
         h.frame_size <= ZORV_ZRV_MAX_FRAME_SIZE;
}

bool grow_heap(frame_room& room, size_t size) {
  void* more = std::realloc(room.data, size);
  if (!more) return false;
  room.data = static_cast<uint8_t*>(more);
  room.size = size;
  return true;
}

// Below 8 bits per character a frame's checksum is of the octets as
// decoding gives them back, which the codec reduces to char_bits bits: the
// frame just coded is decoded piece by piece to get them, into `reduced`
// when it is not null (it may be `in`: each piece is compared before it is
// written over). Each octet must be its input octet's low bits, so that a
// fault of the codec on this host is refused here rather than written under
// a checksum that agrees with it.
zorv_zrv_status decode_back(const zorv_zrv_header& h, const uint8_t* stream, size_t compressed,
                            const uint8_t* in, size_t n, uint8_t* reduced, uint64_t* checksum) {
  decoder_owner dec{zorv_decoder_create(&h.params)};
  if (!dec.d) return ZORV_ZRV_NO_MEMORY;
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  const unsigned low_bits = (1u << h.params.char_bits) - 1;
  uint8_t piece[16 * 1024];  // small enough for any thread's stack
  size_t done = 0;
  for (bool finishing = false;;) {
    const zorv_result r = finishing ? zorv_decoder_finish(dec.d, piece, sizeof piece)
                                    : zorv_decoder_push(dec.d, stream, compressed, piece, sizeof piece);
    stream += r.taken;
    compressed -= r.taken;
    if (r.written > n - done) return ZORV_ZRV_SELF_CHECK_FAILED;
    unsigned differ = 0;  // gathered without a branch, so the loop is vectorised
    for (size_t i = 0; i < r.written; ++i) differ |= piece[i] ^ (in[done + i] & low_bits);
    if (differ != 0) return ZORV_ZRV_SELF_CHECK_FAILED;
    XXH3_64bits_update(&state, piece, r.written);
    if (reduced) std::memcpy(reduced + done, piece, r.written);
    done += r.written;
    if (r.status == ZORV_MORE_OUTPUT) continue;
    if (r.status != (finishing ? ZORV_FINISHED : ZORV_OK)) return ZORV_ZRV_SELF_CHECK_FAILED;
    if (finishing) break;
    finishing = true;
  }
  if (done != n) return ZORV_ZRV_SELF_CHECK_FAILED;
  *checksum = XXH3_64bits_digest(&state);
  return ZORV_ZRV_OK;
}

}  // namespace

zorv_zrv_status decode_stream(const zorv_zrv_header& h, const zorv_zrv_frame& f,
                              const uint8_t* stream, frame_room& room, size_t* written,
                              uint16_t* error_value) {
  decoder_owner dec{zorv_decoder_create(&h.params)};
  if (!dec.d) return zorv_params_valid(&h.params) ? ZORV_ZRV_NO_MEMORY : ZORV_ZRV_BAD_PARAMS;
  const uint8_t* rest = stream;
  size_t left = f.compressed_length;
  size_t filled = 0;
  uint8_t slack[SLACK];
  bool past_length = false;
  auto call = [&](bool finish) {
    for (;;) {
      const bool in_slack = filled == f.original_length;
      uint8_t* at = in_slack ? slack : room.data + filled;
      const size_t size = in_slack ? sizeof slack : std::min<size_t>(room.size, f.original_length) - filled;
      const zorv_result r = finish ? zorv_decoder_finish(dec.d, at, size)
                                   : zorv_decoder_push(dec.d, rest, left, at, size);
      rest += r.taken;
      left -= r.taken;
      if (in_slack) {
        past_length = r.written != 0 || r.status == ZORV_MORE_OUTPUT;
        return r;
      }
      filled += r.written;
      if (r.status != ZORV_MORE_OUTPUT) return r;
      if (room.size < f.original_length) {
        if (!room.grow || !room.grow(room, f.original_length)) return zorv_result{0, 0, ZORV_NO_MEMORY};
      } else if (filled < f.original_length) {
        // Room left that the next string does not fit: it ends past the length.
        past_length = true;
        return r;
      }
    }
  };
  zorv_result r = call(false);
  if (r.status == ZORV_OK) r = call(true);
  const uint64_t produced = zorv_decoder_octets_out(dec.d);
  *written = static_cast<size_t>(std::min<uint64_t>(produced, f.original_length));
  if (r.status == ZORV_NO_MEMORY) return ZORV_ZRV_NO_MEMORY;
  if (r.status == ZORV_MALFORMED) {
    if (error_value) *error_value = zorv_decoder_error_value(dec.d);
    return ZORV_ZRV_MALFORMED_STREAM;
  }
  if (past_length || r.status == ZORV_MORE_OUTPUT || produced > f.original_length) {
    return ZORV_ZRV_STREAM_TOO_LONG;
  }
  if (produced != f.original_length) return ZORV_ZRV_STREAM_TOO_SHORT;
  return ZORV_ZRV_OK;
}

}  // namespace zorv_zrv

using zorv_zrv::decode_stream;
using zorv_zrv::frame_room;

extern "C" {

struct zorv_zrv_checksum {
  XXH3_state_t state;
};

zorv_zrv_checksum* zorv_zrv_checksum_create(void) {
  auto* c = new (std::nothrow) zorv_zrv_checksum;
  if (c) XXH3_64bits_reset(&c->state);
  return c;
}

void zorv_zrv_checksum_free(zorv_zrv_checksum* c) { delete c; }

void zorv_zrv_checksum_reset(zorv_zrv_checksum* c) {
  if (c) XXH3_64bits_reset(&c->state);
}

void zorv_zrv_checksum_add(zorv_zrv_checksum* c, const void* in, size_t n) {
  if (c && in) XXH3_64bits_update(&c->state, in, n);
}

uint64_t zorv_zrv_checksum_value(const zorv_zrv_checksum* c) {
  return c ? XXH3_64bits_digest(&c->state) : 0;
}

size_t zorv_zrv_frame_bound(size_t n) { return ZORV_ZRV_FRAME_RECORD_SIZE + zorv_encoder_bound(n); }

zorv_zrv_status zorv_zrv_encode_frame(const zorv_zrv_header* h, uint64_t member_frame,
                                      const void* in, size_t n, void* out, size_t cap,
                                      size_t* written, zorv_zrv_frame* frame, void* reduced) {
  if (!h || !in || !out || !written) return ZORV_ZRV_BAD_ARGUMENT;
  *written = 0;
  if (!zorv_zrv::params_and_size_valid(*h)) return ZORV_ZRV_BAD_PARAMS;
  if (n == 0 || n > h->frame_size) return ZORV_ZRV_BAD_ARGUMENT;
  if (cap < zorv_zrv_frame_bound(n)) return ZORV_ZRV_DST_TOO_SMALL;
  zorv_encoder* enc = zorv_encoder_create(&h->params);
  if (!enc) return ZORV_ZRV_NO_MEMORY;
  uint8_t* stream = static_cast<uint8_t*>(out) + ZORV_ZRV_FRAME_RECORD_SIZE;
  const size_t room = cap - ZORV_ZRV_FRAME_RECORD_SIZE;
  // The bound is room for the whole stream: each call does all its work.
  const zorv_result pushed = zorv_encoder_push(enc, in, n, stream, room);
  const zorv_result ended = zorv_encoder_finish(enc, stream + pushed.written, room - pushed.written);
  zorv_encoder_free(enc);
  zorv_zrv_frame f{static_cast<uint32_t>(n), static_cast<uint32_t>(pushed.written + ended.written), 0};
  if (h->params.char_bits == 8) {
    f.checksum = zorv_zrv::xxh3(in, n);
    if (reduced && reduced != in) std::memcpy(reduced, in, n);
  } else {
    const zorv_zrv_status s = zorv_zrv::decode_back(*h, stream, f.compressed_length,
                                                    static_cast<const uint8_t*>(in), n,
                                                    static_cast<uint8_t*>(reduced), &f.checksum);
    if (s != ZORV_ZRV_OK) return s;
  }
  zorv_zrv_write_frame_record(&f, member_frame, static_cast<uint8_t*>(out));
  *written = ZORV_ZRV_FRAME_RECORD_SIZE + f.compressed_length;
  if (frame) *frame = f;
  return ZORV_ZRV_OK;
}

zorv_zrv_status zorv_zrv_decode_frame(const zorv_zrv_header* h, const zorv_zrv_frame* f,
                                      const void* stream, void* out, size_t cap, size_t* written,
                                      uint16_t* error_value) {
  if (!h || !f || !stream || !out || !written) return ZORV_ZRV_BAD_ARGUMENT;
  *written = 0;
  if (cap < f->original_length) return ZORV_ZRV_DST_TOO_SMALL;
  frame_room room{static_cast<uint8_t*>(out), cap, nullptr};
  const zorv_zrv_status s =
      decode_stream(*h, *f, static_cast<const uint8_t*>(stream), room, written, error_value);
  if (s != ZORV_ZRV_OK) return s;
  return zorv_zrv::xxh3(out, *written) == f->checksum ? ZORV_ZRV_OK : ZORV_ZRV_CHECKSUM_MISMATCH;
}

zorv_zrv_status zorv_zrv_decode_frame_alloc(const zorv_zrv_header* h, const zorv_zrv_frame* f,
                                            const void* stream, uint8_t** out, size_t* written,
                                            uint16_t* error_value) {
  if (!h || !f || !stream || !out || !written) return ZORV_ZRV_BAD_ARGUMENT;
  *out = nullptr;
  *written = 0;
  const size_t first = std::min<size_t>(f->original_length, zorv_zrv::FIRST_ROOM);
  frame_room room{static_cast<uint8_t*>(std::malloc(first == 0 ? 1 : first)), first, zorv_zrv::grow_heap};
  if (!room.data) return ZORV_ZRV_NO_MEMORY;
  zorv_zrv_status s =
      decode_stream(*h, *f, static_cast<const uint8_t*>(stream), room, written, error_value);
  if (s == ZORV_ZRV_OK && zorv_zrv::xxh3(room.data, *written) != f->checksum) {
    s = ZORV_ZRV_CHECKSUM_MISMATCH;
  }
  if (s != ZORV_ZRV_OK) {
    std::free(room.data);
    return s;
  }
  *out = room.data;
  return ZORV_ZRV_OK;
}

void zorv_zrv_free(void* p) { std::free(p); }

size_t zorv_zrv_frame_fault_text(zorv_zrv_status s, uint64_t frame_number, const zorv_zrv_frame* f,
                                 size_t written, uint16_t error_value, char* out, size_t cap) {
  const unsigned long long n = frame_number;
  const unsigned long long length = f ? f->original_length : 0;
  int len;
  switch (s) {
    case ZORV_ZRV_MALFORMED_STREAM:
      len = std::snprintf(out, cap, "malformed stream in frame %llu (invalid codeword %u)", n,
                          unsigned{error_value});
      break;
    case ZORV_ZRV_STREAM_TOO_LONG:
      len = std::snprintf(out, cap, "stream in frame %llu decodes to more than its %llu octets", n, length);
      break;
    case ZORV_ZRV_STREAM_TOO_SHORT:
      len = std::snprintf(out, cap, "stream in frame %llu decodes to %llu octets, not %llu", n,
                          static_cast<unsigned long long>(written), length);
      break;
    case ZORV_ZRV_CHECKSUM_MISMATCH:
      len = std::snprintf(out, cap, "checksum mismatch in frame %llu", n);
      break;
    default:
      len = std::snprintf(out, cap, "%s in frame %llu", zorv_zrv_status_text(s), n);
      break;
  }
  return len < 0 ? 0 : static_cast<size_t>(len);
}

}  // extern "C"
