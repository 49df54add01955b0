// zorv4's ratio bar on a terminal: redrawn at a bounded rate there, so what a
// run prints differs from what it prints into a pipe only in how many bar
// lines come between the scale and the report, and the last one shown is
// the bar of the run's last mode test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>

#include "support/process.h"

namespace {

using zorv_test::process_result;
using zorv_test::temp_dir;

// Text with repeats and now and then an arbitrary octet: many mode tests,
// in both modes.
std::string sample_text(size_t size) {
  static const char* const words[] = {"link ", "frame ", "data ", "serial ", "line\n", "the "};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < size) {
    if (rng() % 32 == 0) {
      s += static_cast<char>(rng());
    } else {
      s += words[rng() % std::size(words)];
    }
  }
  s.resize(size);
  return s;
}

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
  zorv_test::write_file(dir / "in.txt", sample_text(1 << 20));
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
