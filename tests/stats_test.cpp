// The statistics report to the character, its single-precision ratios, large
// counters, and the live ratio display's scale and bar lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "stats/display.h"
#include "stats/report.h"

namespace zorv {
namespace {

// The whole report with the three ratio texts as given.
std::string report_text(const std::string& dict, const std::string& in, const std::string& out,
                        const std::string& r, const std::string& r10, const std::string& r12) {
  return "Dictionary size " + dict + " entries\n" +
         "Statistics ..\n" +
         "           .. bytes in " + in + " \n" +
         "           .. bytes out " + out + " \n" +
         "           .. effective file compression ratio  " + r + " :1\n" +
         "           .. effective on-line compression ratio:-\n" +
         "              assuming 10 bit async character " + r10 + " :1\n" +
         "              assuming 12 bit async character " + r12 + " :1\n";
}

TEST(Report, HundredInSeventyFourOutToTheCharacter) {
  EXPECT_EQ(statistics_report(2048, 100, 74),
            "Dictionary size 2048 entries\n"
            "Statistics ..\n"
            "           .. bytes in 100 \n"
            "           .. bytes out 74 \n"
            "           .. effective file compression ratio  1.351351 :1\n"
            "           .. effective on-line compression ratio:-\n"
            "              assuming 10 bit async character 1.689189 :1\n"
            "              assuming 12 bit async character 2.027027 :1\n");
}

TEST(Report, RatiosAreRoundedToSinglePrecisionBeforeEachStep) {
  const struct {
    int64_t in, out;
    const char *r, *r10, *r12;
  } rows[] = {
      {500, 30, "16.666666", "20.833332", "24.999998"},  // not 16.666667 20.833333 25.000000
      {900, 301, "2.990033", "3.737541", "4.485050"},    // not 3.737542
      {100, 74, "1.351351", "1.689189", "2.027027"},
      {777, 777, "1.000000", "1.250000", "1.500000"},
      {0, 0, "1.000000", "1.250000", "1.500000"},  // an empty run counts as equal counts
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.in) + "/" + std::to_string(row.out));
    EXPECT_EQ(statistics_report(512, row.in, row.out),
              report_text("512", std::to_string(row.in), std::to_string(row.out), row.r, row.r10,
                          row.r12));
  }
}

TEST(Report, RatioValuesAreSinglePrecision) {
  const report_ratios r = compute_ratios(500, 30);
  EXPECT_EQ(r.file, static_cast<float>(500.0 / 30.0));
  EXPECT_EQ(r.async10, static_cast<float>(static_cast<double>(r.file) * 10.0 / 8.0));
  EXPECT_EQ(r.async12, static_cast<float>(static_cast<double>(r.async10) * 12.0 / 10.0));
}

TEST(Report, CountersBeyondThirtyTwoBitsPrintTheirExactValues) {
  // Above 2^31 (a 32-bit signed counter would be negative) and above 2^32.
  EXPECT_EQ(statistics_report(65535, 3000000000, 2147483648),
            report_text("65535", "3000000000", "2147483648", "1.396984", "1.746230", "2.095476"));
  EXPECT_EQ(statistics_report(2048, 8589934592, 4294967296),
            report_text("2048", "8589934592", "4294967296", "2.000000", "2.500000", "3.000000"));
  const std::string big = statistics_report(2048, 4294967303, 4294967301);
  EXPECT_NE(big.find(".. bytes in 4294967303 \n"), std::string::npos) << big;
  EXPECT_NE(big.find(".. bytes out 4294967301 \n"), std::string::npos) << big;
}

TEST(Report, RunTimeLine) {
  EXPECT_EQ(run_time_line(0), "Run time 0 seconds\n");
  EXPECT_EQ(run_time_line(3661), "Run time 3661 seconds\n");
}

TEST(Display, ScaleLine) {
  const std::string scale = ratio_scale_line();
  EXPECT_EQ(scale, "                     0    1    2    3    4    5    6    7    8\n");
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(scale[21 + 5 * k], '0' + k);
}

std::string bar_line(const std::string& columns) { return "\rCompression Ratio .. " + columns; }

std::string cols(int greater, int spaces_before_mark, bool mark, int spaces_after) {
  return std::string(greater, '>') + std::string(spaces_before_mark, ' ') + (mark ? "|" : "") +
         std::string(spaces_after, ' ');
}

TEST(Display, BarLines) {
  const struct {
    mode_test_figures figures;
    std::string columns;  // the 51 bar columns
  } rows[] = {
      // v = 11, bar = 6, w = 10, mark = 5: five '>', '|', one '>', 44 spaces.
      {{520, 468, 65, 65}, ">>>>>|>" + std::string(44, ' ')},
      // v = 9, bar = 5, w = 17, mark = 9: six '>', three spaces, '|', 41 spaces.
      {{72, 80, 30, 17}, cols(6, 3, true, 41)},
      // v = 1000 and w = 1000 clamp at 49: 49 '>', '|', column 50 blank.
      {{800, 8, 1000, 10}, cols(49, 0, true, 1)},
      // v = 1, bar = 1, w = 1, mark = 1: one '>', '|', 49 spaces.
      {{8, 80, 1, 10}, cols(1, 0, true, 49)},
      // A window ratio of 1.0 reaches column 5 (under the scale's 1), 2.0 column 10.
      {{80, 80, 1, 1}, cols(5, 0, true, 45)},
      {{160, 80, 1, 1}, ">>>>>|>>>>>" + std::string(40, ' ')},
  };
  for (const auto& row : rows) {
    const mode_test_figures& f = row.figures;
    SCOPED_TRACE(std::to_string(f.window_char_bits) + " " + std::to_string(f.window_code_bits) + " " +
                 std::to_string(f.bytes_in) + " " + std::to_string(f.bytes_out));
    ASSERT_EQ(row.columns.size(), 51u);
    EXPECT_EQ(ratio_bar_line(f), bar_line(row.columns));
  }
}

TEST(Display, OverallRatioOfARunAboveThreeHundredMegabytesStaysInRange) {
  // Ten times these counts overflows 32 bits; the marker must still land
  // where the ratio says. The window ratio 1.0 draws columns 0 to 5.
  const struct {
    int64_t in, out;
    size_t mark;
  } rows[] = {
      {400000000, 100000000, 20},   // w = 40
      {330000000, 300000000, 6},    // w = 11
      {2000000000, 1000000000, 10}, // w = 20
      {3000000000, 300000000, 49},  // w = 100, clamped
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.in) + "/" + std::to_string(row.out));
    std::string columns = cols(6, 0, false, 45);
    columns[row.mark] = '|';
    EXPECT_EQ(ratio_bar_line({80, 80, row.in, row.out}), bar_line(columns));
  }
}

}  // namespace
}  // namespace zorv
