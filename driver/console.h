// Console output: everything goes to standard output, and each piece reaches
// the console at once.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace zorv {

[[gnu::format(printf, 1, 2)]] inline void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

inline void say_text(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zorv
