/*
 * Draws one status line on standard error and overwrites it in place. update redraws it once
 * REDRAW_INTERVAL has passed since the last drawing, and clear, which the destructor also calls,
 * wipes it if one was drawn.
 */
#include "cli/progress.h"

#include <cstdio>

namespace zorv_cli {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

// last_draw_ begins at the start time, so a run shorter than the interval draws nothing.
progress_meter::progress_meter(bool shown, uint64_t total)
    : shown_(shown), total_(total), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

progress_meter::~progress_meter() { clear(); }

void progress_meter::update(uint64_t in, uint64_t out, bool compressing) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_draw_ < REDRAW_INTERVAL) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double original = static_cast<double>(compressing ? in : out);
  const double compressed = static_cast<double>(compressing ? out : in);
  char line[128];
  int n = 0;
  if (total_ != 0) {
    // The fraction is taken from octets read in both directions, as total_ is; n then marks where
    // the rest of the line goes.
    n = std::snprintf(line, sizeof line, "%3.0f%% ", 100.0 * static_cast<double>(in) / static_cast<double>(total_));
  }
  std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s  %.1f MB/s  ratio %.3f",
                human_size(in).c_str(), seconds > 0 ? original / seconds / 1e6 : 0.0,
                compressed > 0 ? original / compressed : 0.0);
  // The carriage return goes back to the first column, and the escape sequence erases what a
  // longer line left behind.
  std::fprintf(stderr, "\r%s\033[K", line);
  std::fflush(stderr);
  drawn_ = true;
}

void progress_meter::clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

std::string human_size(uint64_t octets) {
  char text[32];
  const double v = static_cast<double>(octets);
  if (octets >= 1000 * 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.2f GB", v / 1e9);
  } else if (octets >= 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.2f MB", v / 1e6);
  } else if (octets >= 1000) {
    std::snprintf(text, sizeof text, "%.1f KB", v / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(octets));
  }
  return text;
}

}  // namespace zorv_cli
