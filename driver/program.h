// The one switch between the two programs built from these sources:
// ZORV_BUILD_ZORV4P=0 gives zorv4 (live ratio display, escape character
// modulo 256), ZORV_BUILD_ZORV4P=1 gives zorv4p (no display, escape
// character modulo the alphabet size). Both reduce input octets to
// char_bits bits.
#pragma once

#include "zorv/zorv.hpp"

#ifndef ZORV_BUILD_ZORV4P
#error "build with ZORV_BUILD_ZORV4P set to 0 (zorv4) or 1 (zorv4p)"
#endif

namespace zorv {
constexpr bool SHOWS_RATIO_BAR = !ZORV_BUILD_ZORV4P;
constexpr escape_rule STREAM_ESCAPE_RULE =
    ZORV_BUILD_ZORV4P ? escape_rule::mod_alphabet : escape_rule::mod_256;
}  // namespace zorv
