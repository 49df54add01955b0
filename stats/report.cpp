/*
 * Turns a run's byte counts into report text: the ratios come first, then lines with numbers are
 * formatted in a stack buffer and appended to one string.
 */
#include "stats/report.h"

#include <cinttypes>
#include <cstdio>

namespace zorv {

report_ratios compute_ratios(int64_t bytes_in, int64_t bytes_out) {
  report_ratios r{};
  // A zero output count gives 1 whatever came in, so there is no division by zero.
  r.file = bytes_out == 0 ? 1.0f
                          : static_cast<float>(static_cast<double>(bytes_in) /
                                               static_cast<double>(bytes_out));
  // Starts from the already rounded float: 3000 in and 1500 out give 2.0, then 2.5 here and 3.0
  // below.
  r.async10 = static_cast<float>(static_cast<double>(r.file) * 10.0 / 8.0);
  r.async12 = static_cast<float>(static_cast<double>(r.async10) * 12.0 / 10.0);
  return r;
}

static void append(std::string& s, const char* format, auto... args) {
  // snprintf cuts longer text to 159 characters, so a new line must fit in that.
  char line[160];
  std::snprintf(line, sizeof line, format, args...);
  s += line;
}

std::string statistics_report(uint16_t dict_size, int64_t bytes_in, int64_t bytes_out) {
  const report_ratios r = compute_ratios(bytes_in, bytes_out);
  std::string s;
  append(s, "Dictionary size %u entries\n", unsigned{dict_size});
  s += "Statistics ..\n";
  append(s, "           .. bytes in %" PRId64 " \n", bytes_in);
  append(s, "           .. bytes out %" PRId64 " \n", bytes_out);
  s += "           .. effective file compression ratio ";
  // The text before also ends in a space, so two precede the number.
  append(s, " %f :1\n", static_cast<double>(r.file));
  s += "           .. effective on-line compression ratio:-\n";
  append(s, "              assuming 10 bit async character %f :1\n", static_cast<double>(r.async10));
  append(s, "              assuming 12 bit async character %f :1\n", static_cast<double>(r.async12));
  return s;
}

std::string run_time_line(int64_t seconds) {
  std::string s;
  append(s, "Run time %" PRId64 " seconds\n", seconds);
  return s;
}

}  // namespace zorv
