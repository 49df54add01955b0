// A test-only writer of streams, field by field, independent of the codec's
// own packer: transparent octets go out whole; codewords go out one bit at a
// time, least significant bit first, into the lowest free bit of the current
// octet; fill() completes the octet with zero bits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace zorv_test {

class bit_writer {
 public:
  // Transparent-mode octets. Only at an octet boundary (after fill()).
  bit_writer& octets(std::initializer_list<uint8_t> list) { return octets(std::span(list.begin(), list.size())); }
  bit_writer& octets(std::span<const uint8_t> list) {
    fill();
    for (uint8_t o : list) out_.push_back(o);
    return *this;
  }

  // One codeword of `width` bits. Bits of value above the width are dropped.
  bit_writer& code(uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
      if (used_ == 0) out_.push_back(0);
      if ((value >> i) & 1u) out_.back() = static_cast<uint8_t>(out_.back() | (1u << used_));
      used_ = (used_ + 1) % 8;
    }
    return *this;
  }

  // Zero bits up to the next octet boundary.
  bit_writer& fill() {
    used_ = 0;
    return *this;
  }

  // The stream so far; a partly filled last octet has zero fill bits.
  std::vector<uint8_t> bytes() const { return out_; }

 private:
  std::vector<uint8_t> out_;
  unsigned used_ = 0;  // bits used in out_.back(); 0 when at an octet boundary
};

}  // namespace zorv_test
