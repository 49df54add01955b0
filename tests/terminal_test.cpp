// zorv4's ratio bar on a terminal: redrawn at a bounded rate there, so what a
// run prints differs from what it prints into a pipe only in how many bar
// lines come between the scale and the report, and the last one shown is
// the bar of the run's last mode test.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "support/generators.h"
#include "support/process.h"

namespace {

using zorv_test::process_result;
using zorv_test::temp_dir;

// The output with the bar lines (each begins with a carriage return) between
// the scale line and the line end that closes them cut to the last one.
std::string last_bar_only(const std::string& out) {
  const size_t first = out.find('\r');
  if (first == std::string::npos) return out;
  const size_t end = out.find('\n', first);
  const size_t last = out.rfind('\r', end);
  return out.substr(0, first) + out.substr(last);
}

std::string without_run_time(const std::string& out) {
  static const std::regex run_time("Run time [0-9]+ seconds\n");
  return std::regex_replace(out, run_time, "Run time T seconds\n");
}

TEST(Terminal, Zorv4ShowsTheFinalBarAsIntoAPipe) {
  temp_dir dir;
  // Stretches of text and of random octets: thousands of mode tests, in both modes.
  zorv_test::write_file(dir / "in.txt", zorv_test::as_string(zorv_test::mixture(1 << 20, 7)));
  const process_result piped = zorv_test::run_process(ZORV4_BIN, {"in.txt", "piped.cmp"}, dir.path);
  const process_result shown = zorv_test::run_on_terminal(ZORV4_BIN, {"in.txt", "shown.cmp"}, dir.path);
  ASSERT_TRUE(piped.exited && shown.exited);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(zorv_test::read_file(dir / "shown.cmp"), zorv_test::read_file(dir / "piped.cmp"));
  // Into a pipe every mode test draws; a megabyte holds thousands of them.
  ASSERT_GT(std::count(piped.out.begin(), piped.out.end(), '\r'), 1000);
  EXPECT_EQ(without_run_time(last_bar_only(shown.out)), without_run_time(last_bar_only(piped.out)));
}

}  // namespace
