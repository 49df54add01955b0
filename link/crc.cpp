/*
 * Both tables are computed at compile time, and each update folds in one octet per lookup; empty
 * data returns the running value unchanged.
 */
#include "link/crc.h"

#include <array>

namespace zorv_link {
namespace {

constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    // The cast drops the bit shifted out of 16: entry 1 goes from 0x0100 to 0x8000 in seven
    // shifts, then becomes 0x1021.
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Reflected, so bits leave at the low end and 0xEDB88320 is 0x04C11DB7 with its bits reversed.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr auto CRC16_TABLE = make_crc16_table();
constexpr auto CRC32_TABLE = make_crc32_table();

}  // namespace

uint16_t crc16_update(uint16_t crc, std::span<const uint8_t> data) noexcept {
  for (uint8_t b : data) crc = static_cast<uint16_t>((crc << 8) ^ CRC16_TABLE[((crc >> 8) ^ b) & 0xFF]);
  return crc;
}

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data) noexcept {
  for (uint8_t b : data) crc = (crc >> 8) ^ CRC32_TABLE[(crc ^ b) & 0xFF];
  return crc;
}

}  // namespace zorv_link
