#include "cli/checksum.h"

#include <xxhash.h>

#include <new>

namespace zorv_cli {

uint64_t checksum_of(std::span<const uint8_t> octets, uint64_t seed) {
  return seed == 0 ? XXH3_64bits(octets.data(), octets.size())
                   : XXH3_64bits_withSeed(octets.data(), octets.size(), seed);
}

struct running_checksum::state {
  XXH3_state_t* xxh;
};

running_checksum::running_checksum() : s_(new state{XXH3_createState()}) {
  if (!s_->xxh) throw std::bad_alloc();
  reset();
}

void running_checksum::reset() { XXH3_64bits_reset(s_->xxh); }

running_checksum::~running_checksum() { XXH3_freeState(s_->xxh); }

void running_checksum::add(std::span<const uint8_t> octets) {
  XXH3_64bits_update(s_->xxh, octets.data(), octets.size());
}

uint64_t running_checksum::value() const { return XXH3_64bits_digest(s_->xxh); }

}  // namespace zorv_cli
