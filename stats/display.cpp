#include "stats/display.h"

#include <algorithm>
#include <cstdint>

namespace zorv {

constexpr int BAR_COLUMNS = 51;
constexpr uint64_t LAST_MARK_COLUMN = 49;

std::string ratio_scale_line() {
  return "                     0    1    2    3    4    5    6    7    8\n";
}

// Ten times a ratio, truncated, in half ratio units rounded half up.
static uint64_t bar_column(uint64_t numerator, uint64_t denominator) {
  const uint64_t tenfold = denominator == 0 ? 0 : 10 * numerator / denominator;
  return std::min((tenfold + 1) / 2, LAST_MARK_COLUMN);
}

void format_ratio_bar(const mode_test_figures& t, char (&line)[RATIO_BAR_LINE_SIZE]) {
  static constexpr char LEAD[] = "\rCompression Ratio .. ";
  const uint64_t bar = bar_column(t.window_char_bits, t.window_code_bits);
  // 64-bit counters: ten times a run's byte count cannot overflow here.
  const uint64_t mark = bar_column(static_cast<uint64_t>(std::max<int64_t>(t.bytes_in, 0)),
                                   static_cast<uint64_t>(std::max<int64_t>(t.bytes_out, 0)));
  char* columns = std::copy_n(LEAD, sizeof LEAD - 1, line);
  std::fill_n(columns, BAR_COLUMNS, ' ');
  std::fill_n(columns, bar + 1, '>');
  columns[mark] = '|';
}

std::string ratio_bar_line(const mode_test_figures& t) {
  char line[RATIO_BAR_LINE_SIZE];
  format_ratio_bar(t, line);
  return std::string(line, sizeof line);
}

}  // namespace zorv
