// What the zorv4 program's live ratio bar and statistics report read from an
// encoder while it runs: the figures of each mode test and the report's count
// of octets out. Not part of the stable interface and not installed: the
// programs and the tests link the static library and use it from there.
#pragma once

#include <cstdint>

#include "zorv/zorv.hpp"

namespace zorv {

// The figures of one mode test: the window that has just closed and the run's
// report counters at that moment, as the live ratio display draws them.
struct mode_test_figures {
  uint16_t window_char_bits = 0;  // 8 x characters in the window
  uint16_t window_code_bits = 0;  // codeword bits the window's strings cost
  int64_t bytes_in = 0;           // characters read so far
  int64_t bytes_out = 0;          // the report's count of octets written so far
};

// Called by the encoder at every mode test, from inside push(); must not call
// back into the same encoder.
using mode_test_hook = void (*)(void* ctx, const mode_test_figures& figures);

// The statistics report's count of octets out: octets_out() less the EID
// octets and the two octets of each switch into compressed mode. 0 for an
// encoder without a stream.
int64_t report_bytes_out(const zorv_encoder* e) noexcept;

// The most recent mode test, and how many have run.
mode_test_figures last_mode_test(const zorv_encoder* e) noexcept;
uint64_t mode_tests(const zorv_encoder* e) noexcept;

// Sets or clears (null hook) the function called at every mode test.
void set_mode_test_hook(zorv_encoder* e, mode_test_hook hook, void* ctx) noexcept;

#ifndef ZORV_FREESTANDING
inline int64_t report_bytes_out(const encoder& e) noexcept { return report_bytes_out(e.native_handle()); }
inline mode_test_figures last_mode_test(const encoder& e) noexcept { return last_mode_test(e.native_handle()); }
inline uint64_t mode_tests(const encoder& e) noexcept { return mode_tests(e.native_handle()); }
inline void set_mode_test_hook(encoder& e, mode_test_hook hook, void* ctx) noexcept {
  set_mode_test_hook(e.native_handle(), hook, ctx);
}
#endif

}  // namespace zorv
