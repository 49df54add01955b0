// The run statistics report and the run-time line, as text.
#pragma once

#include <cstdint>
#include <string>

namespace zorv {

// The report's three ratios, each rounded to single precision before the
// next is computed from it, as the report prints them.
struct report_ratios {
  float file;      // bytes_in / bytes_out
  float async10;   // file x 10 / 8
  float async12;   // async10 x 12 / 10
};

// An empty run (nothing in, nothing out) counts as equal counts: 1:1.
report_ratios compute_ratios(int64_t bytes_in, int64_t bytes_out);

std::string statistics_report(uint16_t dict_size, int64_t bytes_in, int64_t bytes_out);

std::string run_time_line(int64_t seconds);

}  // namespace zorv
