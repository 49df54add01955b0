// The progress line on standard error: fraction done, speed and ratio so far,
// redrawn at most ten times a second, only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zorv_cli {

class progress_meter {
 public:
  // total: octets the run will read, or 0 when not known (a pipe).
  // shown: false draws nothing (-q, or standard error is no terminal).
  progress_meter(bool shown, uint64_t total);
  ~progress_meter();
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;

  // The run has read `in` octets and written `out`; the ratio is original
  // over compressed, whichever way the run goes.
  void update(uint64_t in, uint64_t out, bool compressing);

  // Removes the line, so that what follows on standard error starts clean.
  void clear();

 private:
  bool shown_;
  bool drawn_ = false;  // a line is on the screen
  uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// "1.23 MB", "456 KB", "789 B" (powers of 1000, as MB/s is).
std::string human_size(uint64_t octets);

}  // namespace zorv_cli
