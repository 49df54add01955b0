// The command-line options.
#pragma once

#include <cstdint>

namespace zorv {

enum class run_mode : uint8_t { compress, decode };

// One argument that begins with '-'. Prints its own message where it has one.
// Returns true when the argument is accepted.
bool parse_option(const char* arg, run_mode& mode, uint16_t& dict_size, uint16_t& max_string_len,
                  uint16_t& char_bits);

// The number of a -Pn= option: blanks and tabs, an optional sign, decimal
// digits up to the first non-digit (none gives 0), reduced modulo 65536.
uint16_t option_number(const char* text);

}  // namespace zorv
