/*
 * Converts between the program's own structs and the C structs of the container library, which
 * lays out the octets. Each encoder fills a C struct by position and has the library write it into
 * a fixed-size array, returned by value.
 */
#include "cli/container.h"

namespace zorv_cli {

zorv_zrv_header to_zrv(const container_header& h) {
  // The version and the final 0 are set here and from_zrv drops both, so a caller that needs a
  // header's version must read it from the zorv_zrv_header.
  return {zorv::to_c(h.p), h.frame_size, FORMAT_VERSION, 0};
}

container_header from_zrv(const zorv_zrv_header& h) {
  container_header c;
  c.p = {h.params.dict_size, h.params.max_string_len, h.params.char_bits,
         static_cast<zorv::escape_rule>(h.params.escape)};
  c.frame_size = h.frame_size;
  return c;
}

std::array<uint8_t, HEADER_SIZE> encode_header(const container_header& h) {
  std::array<uint8_t, HEADER_SIZE> r{};
  const zorv_zrv_header z = to_zrv(h);
  zorv_zrv_write_header(&z, r.data());
  return r;
}

std::array<uint8_t, FRAME_HEADER_SIZE> encode_frame_header(const frame_header& f,
                                                          uint64_t member_frame) {
  std::array<uint8_t, FRAME_HEADER_SIZE> r{};
  const zorv_zrv_frame z{f.original_length, f.compressed_length, f.checksum};
  zorv_zrv_write_frame_record(&z, member_frame, r.data());
  return r;
}

std::array<uint8_t, END_RECORD_SIZE> encode_end_record(const end_record& e) {
  std::array<uint8_t, END_RECORD_SIZE> r{};
  const zorv_zrv_end z{e.frames, e.length, e.checksum};
  zorv_zrv_write_end_record(&z, r.data());
  return r;
}

// With 4096, 16, 8 and mod_256 this gives "P1=4096 P2=16 P3=8 escape mod 256"; any other rule
// reads as mod alphabet.
std::string describe_params(const zorv::params& p) {
  return "P1=" + std::to_string(p.dict_size) + " P2=" + std::to_string(p.max_string_len) +
         " P3=" + std::to_string(p.char_bits) +
         (p.escape == zorv::escape_rule::mod_256 ? " escape mod 256" : " escape mod alphabet");
}

}  // namespace zorv_cli
