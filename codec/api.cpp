// The public stream objects: each holds its direction's record and forwards
// to the coder's calls.
#include <new>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "zorv/zorv.h"

namespace zorv {

const char* version() noexcept { return VERSION_STRING; }

const char* status_text(status s) noexcept {
  switch (s) {
    case status::ok: return "ok";
    case status::more_output: return "more output room needed";
    case status::finished: return "stream finished";
    case status::malformed: return "malformed stream";
    case status::bad_params: return "parameters out of range";
    case status::no_memory: return "out of memory";
    case status::no_stream: return "no stream (object moved from)";
  }
  return "unknown status";
}

// A record started from p, or null when there is no memory even for it.
template <typename State, typename Start>
static std::unique_ptr<State> make_state(const params& p, Start start) {
  std::unique_ptr<State> s(new (std::nothrow) State);
  if (s) start(*s, p);
  return s;
}

// What an object without a record answers: why it has none.
static result no_record(status why) { return {0, 0, why}; }

encoder::encoder(const params& p) noexcept
    : s_(make_state<encoder_state>(p, encoder_start)), empty_(status::no_memory) {}
encoder::~encoder() = default;
encoder::encoder(encoder&& other) noexcept : s_(std::move(other.s_)), empty_(other.empty_) {
  other.empty_ = status::no_stream;
}
encoder& encoder::operator=(encoder&& other) noexcept {
  s_ = std::move(other.s_);
  empty_ = other.empty_;
  if (this != &other) other.empty_ = status::no_stream;
  return *this;
}

status encoder::state() const noexcept { return s_ ? s_->state : empty_; }
result encoder::push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept {
  return s_ ? encoder_push(*s_, in, out) : no_record(empty_);
}
result encoder::flush(std::span<uint8_t> out) noexcept {
  return s_ ? encoder_flush(*s_, out) : no_record(empty_);
}
result encoder::finish(std::span<uint8_t> out) noexcept {
  return s_ ? encoder_finish(*s_, out) : no_record(empty_);
}
int64_t encoder::octets_in() const noexcept { return s_ ? s_->octets_in : 0; }
int64_t encoder::octets_out() const noexcept { return s_ ? s_->octets_out : 0; }
int64_t encoder::report_bytes_out() const noexcept { return s_ ? s_->report_bytes_out : 0; }
mode_test_figures encoder::last_mode_test() const noexcept {
  return s_ ? s_->last_test : mode_test_figures{};
}
uint64_t encoder::mode_tests() const noexcept { return s_ ? s_->tests : 0; }
void encoder::set_mode_test_hook(mode_test_hook hook, void* ctx) noexcept {
  if (!s_) return;
  s_->hook = hook;
  s_->hook_ctx = ctx;
}

decoder::decoder(const params& p) noexcept
    : s_(make_state<decoder_state>(p, decoder_start)), empty_(status::no_memory) {}
decoder::~decoder() = default;
decoder::decoder(decoder&& other) noexcept : s_(std::move(other.s_)), empty_(other.empty_) {
  other.empty_ = status::no_stream;
}
decoder& decoder::operator=(decoder&& other) noexcept {
  s_ = std::move(other.s_);
  empty_ = other.empty_;
  if (this != &other) other.empty_ = status::no_stream;
  return *this;
}

status decoder::state() const noexcept { return s_ ? s_->state : empty_; }
result decoder::push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept {
  return s_ ? decoder_push(*s_, in, out) : no_record(empty_);
}
result decoder::finish(std::span<uint8_t> out) noexcept {
  return s_ ? decoder_finish(*s_, out) : no_record(empty_);
}
uint16_t decoder::error_value() const noexcept {
  return s_ && s_->state == status::malformed ? s_->error_value : 0;
}
int64_t decoder::octets_in() const noexcept { return s_ ? s_->octets_in : 0; }
int64_t decoder::octets_out() const noexcept { return s_ ? s_->octets_out : 0; }

}  // namespace zorv
