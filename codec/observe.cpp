// The figures zorv4's display and report read, straight from the record.
#include "zorv/observe.h"

#include "codec/objects.h"

namespace zorv {

int64_t report_bytes_out(const zorv_encoder* e) noexcept { return e ? e->s.report_bytes_out : 0; }

mode_test_figures last_mode_test(const zorv_encoder* e) noexcept { return e ? e->s.last_test : mode_test_figures{}; }

uint64_t mode_tests(const zorv_encoder* e) noexcept { return e ? e->s.tests : 0; }

void set_mode_test_hook(zorv_encoder* e, mode_test_hook hook, void* ctx) noexcept {
  if (!e) return;
  e->s.hook = hook;
  e->s.hook_ctx = ctx;
}

}  // namespace zorv
