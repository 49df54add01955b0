// The checks of the link's frames: CRC-16 (polynomial 0x1021, the CCITT
// one, not reflected) and CRC-32 (polynomial 0x04C11DB7, reflected, as in
// Ethernet), both table-driven. A running value is passed in and returned,
// so a check can cover octets that are never sent (a frame's place).
#pragma once

#include <cstdint>
#include <span>

namespace zorv_link {

inline constexpr uint16_t CRC16_START = 0xFFFF;
inline constexpr uint32_t CRC32_START = 0xFFFFFFFF;

uint16_t crc16_update(uint16_t crc, std::span<const uint8_t> data) noexcept;
// The running value of CRC-32 before its final inversion.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data) noexcept;
// The finished CRC-32 of data.
inline uint32_t crc32_of(std::span<const uint8_t> data) noexcept {
  return ~crc32_update(CRC32_START, data);
}

}  // namespace zorv_link
