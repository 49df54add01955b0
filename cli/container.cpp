#include "cli/container.h"

#include <algorithm>

#include "cli/checksum.h"

namespace zorv_cli {
namespace {

void put_le(uint8_t* at, uint64_t v, int octets) {
  for (int i = 0; i < octets; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t* at, int octets) {
  uint64_t v = 0;
  for (int i = octets - 1; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

// Writes the check of the fields before it into the last four octets.
template <size_t N>
void seal(std::array<uint8_t, N>& record, uint64_t seed = 0) {
  put_le(record.data() + N - 4, record_check(std::span(record).first(N - 4), seed), 4);
}

template <size_t N>
bool sealed(std::span<const uint8_t, N> record, uint64_t seed = 0) {
  return get_le(record.data() + N - 4, 4) == record_check(record.first(N - 4), seed);
}

std::string frame_text(uint64_t frame) { return "frame " + std::to_string(frame); }

}  // namespace

std::array<uint8_t, HEADER_SIZE> encode_header(const container_header& h) {
  std::array<uint8_t, HEADER_SIZE> r{};
  std::copy(MAGIC.begin(), MAGIC.end(), r.begin());
  r[4] = FORMAT_VERSION;
  r[5] = h.p.escape == zorv::escape_rule::mod_256 ? 0 : 1;
  r[6] = static_cast<uint8_t>(h.p.char_bits);
  r[7] = 0;
  put_le(&r[8], h.p.dict_size, 2);
  put_le(&r[10], h.p.max_string_len, 2);
  put_le(&r[12], h.frame_size, 4);
  seal(r);
  return r;
}

std::array<uint8_t, FRAME_HEADER_SIZE> encode_frame_header(const frame_header& f,
                                                          uint64_t member_frame) {
  std::array<uint8_t, FRAME_HEADER_SIZE> r{};
  put_le(&r[0], f.original_length, 4);
  put_le(&r[4], f.compressed_length, 4);
  put_le(&r[8], f.checksum, 8);
  seal(r, member_frame);
  return r;
}

std::array<uint8_t, END_RECORD_SIZE> encode_end_record(const end_record& e) {
  std::array<uint8_t, END_RECORD_SIZE> r{};
  put_le(&r[0], END_TAG, 4);
  put_le(&r[4], e.frames, 8);
  put_le(&r[12], e.length, 8);
  put_le(&r[20], e.checksum, 8);
  seal(r);
  return r;
}

bool has_magic(std::span<const uint8_t> octets) {
  return octets.size() >= MAGIC.size() && std::equal(MAGIC.begin(), MAGIC.end(), octets.begin());
}

container_header parse_header(std::span<const uint8_t, HEADER_SIZE> o) {
  if (!has_magic(o)) throw container_error("not a zorv file");
  // The version comes before the check: a newer header may be laid out otherwise.
  if (o[4] > FORMAT_VERSION) {
    throw container_error("format version " + std::to_string(o[4]) +
                          " is newer than this program reads (" + std::to_string(FORMAT_VERSION) +
                          "); a newer zorv is needed");
  }
  if (!sealed(o)) throw container_error("damaged header (check mismatch)");
  container_header h;
  h.p.escape = o[5] == 0 ? zorv::escape_rule::mod_256 : zorv::escape_rule::mod_alphabet;
  h.p.char_bits = o[6];
  h.p.dict_size = static_cast<uint16_t>(get_le(&o[8], 2));
  h.p.max_string_len = static_cast<uint16_t>(get_le(&o[10], 2));
  h.frame_size = static_cast<uint32_t>(get_le(&o[12], 4));
  if (o[4] == 0 || o[5] > 1 || o[7] != 0 || !zorv::params_valid(h.p) ||
      h.frame_size < MIN_FRAME_SIZE || h.frame_size > MAX_FRAME_SIZE) {
    throw container_error("invalid header (version " + std::to_string(o[4]) + ", " +
                          describe_params(h.p) + ", frame size " + std::to_string(h.frame_size) +
                          ")");
  }
  return h;
}

uint32_t record_tag(std::span<const uint8_t, RECORD_TAG_SIZE> o) {
  return static_cast<uint32_t>(get_le(o.data(), 4));
}

frame_header parse_frame_header(std::span<const uint8_t, FRAME_HEADER_SIZE> o,
                                const container_header& h, uint64_t member_frame, uint64_t frame) {
  if (!sealed(o, member_frame)) {
    throw container_error("damaged header of " + frame_text(frame) + " (or a frame out of place)");
  }
  frame_header f;
  f.original_length = static_cast<uint32_t>(get_le(&o[0], 4));
  f.compressed_length = static_cast<uint32_t>(get_le(&o[4], 4));
  f.checksum = get_le(&o[8], 8);
  // Lengths no encoder writes: refused before anything is read or allocated for them.
  if (f.original_length == 0 || f.original_length > h.frame_size || f.compressed_length == 0 ||
      f.compressed_length > zorv::encoder_bound(f.original_length) ||
      f.original_length > zorv::decoder_bound(f.compressed_length, h.p)) {
    throw container_error("invalid lengths in " + frame_text(frame) + " (" +
                          std::to_string(f.original_length) + " octets from " +
                          std::to_string(f.compressed_length) + ")");
  }
  return f;
}

end_record parse_end_record(std::span<const uint8_t, END_RECORD_SIZE> o) {
  if (!sealed(o)) throw container_error("damaged end record");
  return {get_le(&o[4], 8), get_le(&o[12], 8), get_le(&o[20], 8)};
}

std::string describe_params(const zorv::params& p) {
  return "P1=" + std::to_string(p.dict_size) + " P2=" + std::to_string(p.max_string_len) +
         " P3=" + std::to_string(p.char_bits) +
         (p.escape == zorv::escape_rule::mod_256 ? " escape mod 256" : " escape mod alphabet");
}

}  // namespace zorv_cli
