// The public stream objects over the encoder and decoder cores.
#include <algorithm>
#include <new>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "zorv/zorv.h"

namespace zorv {

struct encoder_context {
  encoder_state core;
  status state = status::ok;
  bool finished = false;          // finish() has run; no more input is taken
  uint8_t stage[ENCODE_STEP_MAX];  // output of one step that did not fit the caller's room
  uint8_t stage_pos = 0;          // staged octets not yet handed out: stage[stage_pos, stage_len)
  uint8_t stage_len = 0;
};

struct decoder_context {
  decoder_state core;
  status state = status::ok;
  int64_t octets_in = 0;
  int64_t octets_out = 0;
};

// Starts a context, or leaves it null when memory is short.
template <typename Context, typename Start>
static std::unique_ptr<Context> make_context(const params& p, Start start) {
  std::unique_ptr<Context> c(new (std::nothrow) Context);
  if (c && !params_valid(p)) {
    c->state = status::bad_params;
  } else if (c && !start(c->core, derive_params(p))) {
    c->state = status::no_memory;
  }
  return c;
}

encoder::encoder(const params& p) noexcept : s_(make_context<encoder_context>(p, encoder_start)) {}
encoder::~encoder() = default;
encoder::encoder(encoder&&) noexcept = default;
encoder& encoder::operator=(encoder&&) noexcept = default;

status encoder::state() const noexcept { return s_ ? s_->state : status::no_memory; }

// Hands out staged octets; true when none are left.
static bool drain_stage(encoder_context& c, uint8_t*& out, uint8_t* out_end) {
  const size_t n = std::min<size_t>(c.stage_len - c.stage_pos, static_cast<size_t>(out_end - out));
  std::copy_n(c.stage + c.stage_pos, n, out);  // out may be null for an empty span
  out += n;
  c.stage_pos = static_cast<uint8_t>(c.stage_pos + n);
  return c.stage_pos == c.stage_len;
}

// Runs one step whose output may not fit: into the stage, then out.
template <typename Step>
static bool staged_step(encoder_context& c, uint8_t*& out, uint8_t* out_end, Step step) {
  uint8_t* s = c.stage;
  step(s);
  c.stage_pos = 0;
  c.stage_len = static_cast<uint8_t>(s - c.stage);
  return drain_stage(c, out, out_end);
}

result encoder::push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept {
  result r;
  if (state() != status::ok || s_->finished) {
    r.complete = false;
    return r;
  }
  encoder_context& c = *s_;
  uint8_t* o = out.data();
  uint8_t* const o_end = o + out.size();
  const uint8_t* i = in.data();
  const uint8_t* const i_end = i + in.size();
  bool drained = drain_stage(c, o, o_end);
  while (drained && i != i_end) {
    // Whole steps straight into the caller's room while it lasts...
    const size_t fit = static_cast<size_t>(o_end - o) / ENCODE_STEP_MAX;
    if (fit != 0) {
      const size_t n = std::min(fit, static_cast<size_t>(i_end - i));
      encode_block(c.core, i, n, o);
      i += n;
      continue;
    }
    // ...then one step at a time through the stage.
    if (o == o_end) break;
    const uint8_t octet = *i++;
    drained = staged_step(c, o, o_end, [&](uint8_t*& s) { encode_block(c.core, &octet, 1, s); });
  }
  r.consumed = static_cast<size_t>(i - in.data());
  r.produced = static_cast<size_t>(o - out.data());
  r.complete = drained && i == i_end;
  return r;
}

// flush and finish: one step, taken only when what came before is out.
template <typename Step>
static result final_step(encoder_context* c, std::span<uint8_t> out, Step step) {
  result r;
  r.complete = false;
  if (!c || c->state != status::ok) return r;
  uint8_t* o = out.data();
  uint8_t* const o_end = o + out.size();
  r.complete = drain_stage(*c, o, o_end) && staged_step(*c, o, o_end, step);
  r.produced = static_cast<size_t>(o - out.data());
  return r;
}

result encoder::flush(std::span<uint8_t> out) noexcept {
  if (s_ && s_->finished) return final_step(s_.get(), out, [](uint8_t*&) {});
  return final_step(s_.get(), out, [this](uint8_t*& s) { encode_flush(s_->core, s); });
}

result encoder::finish(std::span<uint8_t> out) noexcept {
  if (s_ && s_->finished) return final_step(s_.get(), out, [](uint8_t*&) {});
  // Finished only once the end has been written: a finish that first has
  // to hand out octets of an earlier push is repeated by the caller.
  return final_step(s_.get(), out, [this](uint8_t*& s) {
    s_->finished = true;
    encode_end(s_->core, s);
  });
}

int64_t encoder::bytes_in() const noexcept { return state() == status::ok ? s_->core.bytes_in : 0; }
int64_t encoder::bytes_out() const noexcept { return state() == status::ok ? s_->core.bytes_out : 0; }
mode_test_figures encoder::last_mode_test() const noexcept {
  return state() == status::ok ? s_->core.last_test : mode_test_figures{};
}
uint64_t encoder::mode_tests() const noexcept { return state() == status::ok ? s_->core.tests : 0; }
void encoder::set_mode_test_hook(mode_test_hook hook, void* ctx) noexcept {
  if (state() != status::ok) return;
  s_->core.hook = hook;
  s_->core.hook_ctx = ctx;
}

decoder::decoder(const params& p) noexcept : s_(make_context<decoder_context>(p, decoder_start)) {}
decoder::~decoder() = default;
decoder::decoder(decoder&&) noexcept = default;
decoder& decoder::operator=(decoder&&) noexcept = default;

status decoder::state() const noexcept { return s_ ? s_->state : status::no_memory; }

// Runs the decoder over in, keeping the totals and the failure state.
static result run_decoder(decoder_context& c, std::span<const uint8_t> in, std::span<uint8_t> out) {
  result r;
  octet_reader reader{in.data(), in.data() + in.size()};
  uint8_t* o = out.data();
  decode_some(c.core, reader, o, o + out.size());
  r.consumed = static_cast<size_t>(reader.next - in.data());
  r.produced = static_cast<size_t>(o - out.data());
  c.octets_in += static_cast<int64_t>(r.consumed);
  c.octets_out += static_cast<int64_t>(r.produced);
  if (c.core.failed) c.state = status::bad_codeword;
  r.complete = !c.core.failed && r.consumed == in.size() && c.core.held_pos == c.core.held_end;
  return r;
}

result decoder::push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept {
  if (state() != status::ok) return {0, 0, false};
  return run_decoder(*s_, in, out);
}

result decoder::finish(std::span<uint8_t> out) noexcept {
  if (state() != status::ok) return {0, 0, false};
  result r = run_decoder(*s_, {}, out);
  if (r.complete) {
    decode_end(s_->core);
    if (s_->core.failed) {
      s_->state = status::bad_codeword;
      r.complete = false;
    }
  }
  return r;
}

uint16_t decoder::error_value() const noexcept {
  return state() == status::bad_codeword ? s_->core.error_value : 0;
}
int64_t decoder::octets_in() const noexcept { return s_ ? s_->octets_in : 0; }
int64_t decoder::octets_out() const noexcept { return s_ ? s_->octets_out : 0; }

}  // namespace zorv
