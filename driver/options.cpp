/*
 * Parses one dash argument per call and writes only the setting it names, so a later option
 * overrides an earlier one and a rejected value changes nothing. Numbers are reduced to 16 bits
 * before the range checks: 66048 becomes 512 and passes as a dictionary size.
 */
#include "driver/options.h"

#include "driver/console.h"

namespace zorv {

uint16_t option_number(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;  // kept modulo 65536 as it grows, so long digit runs cannot overflow
  for (; *text >= '0' && *text <= '9'; ++text) value = (value * 10 + uint32_t(*text - '0')) & 0xFFFF;
  // The mask is for a negated zero, where 0x10000 must become 0; "-1" gives 65535.
  return static_cast<uint16_t>(negative ? (0x10000 - value) & 0xFFFF : value);
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters c, d and o are judged by arg[1] alone, so "-decode" acts as "-d".
bool parse_option(const char* arg, run_mode& mode, uint16_t& dict_size, uint16_t& max_string_len,
                  uint16_t& char_bits) {
  const char letter = arg[1];
  switch (lower(letter)) {
    case 'c':
      mode = run_mode::compress;
      return true;
    case 'd':
      mode = run_mode::decode;
      return true;
    case 'o':
      say("Display option .. -o .. not available\n");
      return true;
    case 'p':
      // The tests run left to right and stop at the terminating NUL, so a bare "-p" is not read
      // past its end.
      if (arg[2] < '1' || arg[2] > '3' || arg[3] != '=') break;  // not a parameter: unknown
      {
        const uint16_t n = option_number(arg + 4);
        if (arg[2] == '1') {
          if (n < 512) {
            say("Error - dictionary size < 512 selected \n");
            return false;
          }
          dict_size = n;
        } else if (arg[2] == '2') {
          if (n < 6 || n > 250) {
            say("Error - invalid maximum string length \n");
            return false;
          }
          max_string_len = n;
        } else {
          if (n < 1 || n > 8) {
            say("Error - invalid character size \n");
            return false;
          }
          char_bits = n;
        }
      }
      return true;
    default:
      break;
  }
  // A lone "-" has no letter: the message then names none (rather than a NUL octet).
  if (letter == '\0') {
    say("Error - unknown command line option \n");
  } else {
    say("Error - unknown command line option %c\n", letter);
  }
  return false;
}

}  // namespace zorv
