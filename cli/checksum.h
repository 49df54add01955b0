// Checksums of the container: XXH3-64, of one frame at once or of the whole
// content as it passes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace zorv_cli {

uint64_t checksum_of(std::span<const uint8_t> octets, uint64_t seed = 0);

// The low 32 bits of a record's checksum guard its own fields.
inline uint32_t record_check(std::span<const uint8_t> fields, uint64_t seed = 0) {
  return static_cast<uint32_t>(checksum_of(fields, seed));
}

class running_checksum {
 public:
  running_checksum();
  ~running_checksum();
  running_checksum(const running_checksum&) = delete;
  running_checksum& operator=(const running_checksum&) = delete;

  void add(std::span<const uint8_t> octets);
  void reset();
  uint64_t value() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace zorv_cli
