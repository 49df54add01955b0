// Arbitrary argument texts into the option parser. The input is cut at NUL
// octets into arguments (a '-' is put in front of any that lacks one) and
// parsed in order, as the driver does. An accepted argument leaves every
// value in range, a rejected one changes nothing, and both agree with a
// model of the option grammar whose number reading shares no code with
// option_number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/options.h"
#include "fuzz/fuzz_input.h"

namespace {

using zorv::run_mode;

struct option_values {
  run_mode mode = run_mode::compress;
  uint16_t dict_size = 2048;
  uint16_t max_string_len = 32;
  uint16_t char_bits = 8;

  bool operator==(const option_values&) const = default;
};

// The number after "-Pn=": blanks and tabs, a sign, the digit run, taken
// modulo 65536 digit by digit from the last one (d * 10^k summed), so that
// no intermediate value ever depends on how long the run is.
uint16_t model_number(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  uint32_t value = 0;
  uint32_t power = 1;
  for (size_t k = end; k-- > i;) {
    value = (value + uint32_t(text[k] - '0') * power) % 65536;
    power = power * 10 % 65536;
  }
  return static_cast<uint16_t>(negative ? (65536 - value) % 65536 : value);
}

// What the parser must do with one argument: accept or reject, and the values after it.
bool model_option(const std::string& arg, option_values& v) {
  const char letter = arg.size() > 1 ? arg[1] : '\0';
  switch (letter) {
    case 'c': case 'C': v.mode = run_mode::compress; return true;
    case 'd': case 'D': v.mode = run_mode::decode; return true;
    case 'o': case 'O': return true;
    case 'p': case 'P': break;
    default: return false;
  }
  if (arg.size() < 4 || arg[2] < '1' || arg[2] > '3' || arg[3] != '=') return false;
  const uint16_t n = model_number(arg.substr(4));
  switch (arg[2]) {
    case '1': if (n < 512) return false; v.dict_size = n; return true;
    case '2': if (n < 6 || n > 250) return false; v.max_string_len = n; return true;
    default: if (n < 1 || n > 8) return false; v.char_bits = n; return true;
  }
}

bool in_range(const option_values& v) {
  return v.dict_size >= 512 && v.max_string_len >= 6 && v.max_string_len <= 250 && v.char_bits >= 1 &&
         v.char_bits <= 8;
}

std::vector<std::string> arguments(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  for (std::string& a : args) {
    if (a.empty() || a[0] != '-') a.insert(a.begin(), '-');
  }
  return args;
}

void check_options(const uint8_t* data, size_t size) {
  option_values v;
  for (const std::string& arg : arguments(data, size)) {
    // The text as a number from its first few positions, the parser's own included.
    for (size_t k = 0; k <= arg.size() && k <= 6; ++k) {
      FUZZ_CHECK(zorv::option_number(arg.c_str() + k) == model_number(arg.substr(k)));
    }
    const option_values before = v;
    option_values expected = v;
    const bool model_accepts = model_option(arg, expected);
    const bool accepted = zorv::parse_option(arg.c_str(), v.mode, v.dict_size, v.max_string_len, v.char_bits);
    FUZZ_CHECK(accepted == model_accepts);
    FUZZ_CHECK(v == expected);
    FUZZ_CHECK(in_range(v));
    if (!accepted) FUZZ_CHECK(v == before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser prints its messages; they are not what is tested here.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  check_options(data, size);
  return 0;
}
