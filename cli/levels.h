// Compression levels: -1 to -9 name presets of the dictionary size (P1) and
// the longest string (P2), picked by measuring ratio and speed on the
// benchmark corpus (bench/levels.sh; the table is in the README). Each level
// compresses the corpus at least as well as the one below it.
#pragma once

#include <array>
#include <cstdint>

#include "zorv/zorv.h"

namespace zorv_cli {

struct level_preset {
  int level;
  uint16_t dict_size;
  uint16_t max_string_len;
};

inline constexpr std::array<level_preset, 9> LEVELS{{
    {1, 512, 16},
    {2, 1024, 16},
    {3, 1024, 32},
    {4, 2048, 16},
    {5, 2048, 32},
    {6, 4096, 32},
    {7, 8192, 32},
    {8, 16384, 32},
    {9, 16384, 128},
}};

// The level of a run that names none: the link's own parameters, so that a
// plain `zorv` writes what it always wrote.
inline constexpr int DEFAULT_LEVEL = 5;

inline constexpr level_preset level_preset_of(int level) { return LEVELS[static_cast<size_t>(level - 1)]; }

// The level whose preset the parameters are, or 0 when they are none.
inline int level_of(const zorv::params& p) {
  for (const level_preset& l : LEVELS) {
    if (l.dict_size == p.dict_size && l.max_string_len == p.max_string_len) return l.level;
  }
  return 0;
}

}  // namespace zorv_cli
