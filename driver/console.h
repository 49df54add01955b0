// Console output: everything goes to standard output, and each piece reaches
// the console at once.
#pragma once

#include <cstdio>
#include <string>

namespace zorv {

template <typename... Args>
void say(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

inline void say_text(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zorv
