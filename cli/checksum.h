// Checksums of the container (XXH3-64, from the container library): of one
// frame at once or of the whole content as it passes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zorv/zrv.h"

namespace zorv_cli {

inline uint64_t checksum_of(std::span<const uint8_t> octets) {
  return zorv_zrv_checksum_of(octets.data(), octets.size());
}

// The low 32 bits of a record's checksum guard its own fields.
inline uint32_t record_check(std::span<const uint8_t> fields) {
  return static_cast<uint32_t>(checksum_of(fields));
}

class running_checksum {
 public:
  // Throws std::bad_alloc when its state cannot be had.
  running_checksum();

  void add(std::span<const uint8_t> octets) { zorv_zrv_checksum_add(state_.get(), octets.data(), octets.size()); }
  void reset() { zorv_zrv_checksum_reset(state_.get()); }
  uint64_t value() const { return zorv_zrv_checksum_value(state_.get()); }

 private:
  struct release {
    void operator()(zorv_zrv_checksum* c) const { zorv_zrv_checksum_free(c); }
  };
  std::unique_ptr<zorv_zrv_checksum, release> state_;
};

}  // namespace zorv_cli
