// The live compression-ratio display: a scale line once, then a bar line
// redrawn in place at every mode test.
#pragma once

#include <cstddef>
#include <string>

#include "zorv/observe.h"

namespace zorv {

// 21 spaces, then the digits 0 to 8 five columns apart, and a line end.
std::string ratio_scale_line();

// A carriage return, "Compression Ratio .. " and 51 columns: '>' up to the
// window's ratio, '|' at the run's overall ratio; one column is a fifth of a
// ratio unit, and both marks stop at column 49. No line end.
constexpr size_t RATIO_BAR_LINE_SIZE = 1 + 21 + 51;

// Writes the bar line into `line` (no terminator), allocating nothing: it is
// drawn while coding.
void format_ratio_bar(const mode_test_figures& t, char (&line)[RATIO_BAR_LINE_SIZE]);

std::string ratio_bar_line(const mode_test_figures& t);

}  // namespace zorv
