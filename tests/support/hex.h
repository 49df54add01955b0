// Octets as hex text and back, for tables of streams and readable failures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace zorv_test {

// "00 01 4a" -> {0x00, 0x01, 0x4a}; spaces are ignored.
inline std::vector<uint8_t> from_hex(const std::string& text) {
  std::vector<uint8_t> b;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      b.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return b;
}

// {0x00, 0x4a} -> "00 4A".
inline std::string hex(std::span<const uint8_t> b) {
  std::string s;
  char octet[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(octet, sizeof octet, i == 0 ? "%02X" : " %02X", b[i]);
    s += octet;
  }
  return s;
}

}  // namespace zorv_test
