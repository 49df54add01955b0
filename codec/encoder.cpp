#include "codec/encoder.h"

#include <algorithm>

namespace zorv {

void encoder_start(encoder_state& e, const params& p, std::byte* dict_memory) {
  e = {};
  e.p = derive_params(p);
  dict_place(e.dict, e.p, dict_memory);
  e.state = status::ok;
  e.mode = coding_mode::transparent;
  e.escape = ESCAPE_START;
  e.width = start_width(e.p);
  e.last_new = NO_NODE;
  e.cur_node = NO_NODE;
  e.test_interval = 64;
}

// A character as a transparent octet, with EID when it equals the escape
// character, which then advances after both octets.
static inline void write_transparent(encoder_state& e, uint8_t x, uint8_t*& out) {
  *out++ = x;
  if (x == e.escape) {
    *out++ = EID;
    e.escape = advance_escape(e.escape, e.p);
  }
}

static inline void count_code(encoder_state& e, uint32_t value, uint8_t*& out) {
  e.report_bytes_out += put_code(e.pack, value, e.width.code_bits, out);
}

enum class mode_switch : uint8_t {
  none,            // the mode stays
  to_compressed,   // escape character and ECM to be written
  to_transparent,  // ETM to be written
};

// The test at the end of a window: the other mode is chosen when it is
// cheaper, by 16 bits on the way into compressed mode. Resets the window.
static mode_switch mode_test(encoder_state& e) {
  const uint32_t octet_bits = uint32_t{e.window_chars} * e.p.char_bits;
  const bool go_compressed = octet_bits > uint32_t{e.window_code_bits} + 16;
  const bool go_transparent = octet_bits < e.window_code_bits;
  e.last_test = {static_cast<uint16_t>(8 * e.window_chars), e.window_code_bits, e.octets_in,
                 e.report_bytes_out};
  ++e.tests;
  if (e.hook) e.hook(e.hook_ctx, e.last_test);
  e.window_chars = 0;
  e.window_code_bits = 0;
  if (e.mode == coding_mode::transparent && go_compressed) return mode_switch::to_compressed;
  if (e.mode == coding_mode::compressed && go_transparent) return mode_switch::to_transparent;
  return mode_switch::none;
}

static void enter_compressed(encoder_state& e, uint8_t*& out) {
  e.test_interval = 256;
  *out++ = e.escape;
  *out++ = ECM;
  e.mode = coding_mode::compressed;
}

// ETM and the fill, then the character that ended the string as the first
// transparent octet; it opens the new window (it was counted in the closed
// one too).
static void enter_transparent(encoder_state& e, uint8_t x, uint8_t*& out) {
  count_code(e, ETM, out);
  e.report_bytes_out += put_code(e.pack, 0, 0, out);
  write_transparent(e, x, out);
  e.report_bytes_out += 1;
  e.window_chars = 1;
  e.mode = coding_mode::transparent;
}

// The character x has ended the string at `parent`: send or cost its
// codeword, run the width check and the mode test, make the entry.
static void end_string(encoder_state& e, uint16_t parent, uint8_t x, bool no_entry,
                       uint8_t*& out) {
  if (e.mode == coding_mode::compressed) count_code(e, parent, out);
  e.window_code_bits = static_cast<uint16_t>(e.window_code_bits + e.width.code_bits);
  width_check(e.width, e.width.prev_free, e.dict.free_slot, e.p);
  const mode_switch sw = e.window_chars > e.test_interval ? mode_test(e) : mode_switch::none;
  if (sw == mode_switch::to_compressed) {
    enter_compressed(e, out);
  } else if (sw == mode_switch::to_transparent) {
    enter_transparent(e, x, out);
    // The decoder forgets the previous codeword at ETM, so it could not make
    // this string end's entry: the encoder makes none either.
    no_entry = true;
  }
  if (no_entry || e.cur_len > e.p.max_string_len) {
    e.last_new = NO_NODE;
  } else {
    e.last_new = dict_add_string(e.dict, parent, x);
  }
  if (sw == mode_switch::to_compressed) {
    // x starts no string, and the first codeword may name the entry just made,
    // so the width must already cover its slot.
    e.cur_node = NO_NODE;
    e.last_new = NO_NODE;
    width_check(e.width, e.width.prev_free, e.dict.free_slot, e.p);
  } else {
    e.cur_node = char_node(x);
    e.cur_len = 1;
  }
}

// One character, whose search under the current string (when there is one)
// has been made: child is its result.
static void encode_char(encoder_state& e, uint8_t x, uint16_t child, uint8_t*& out) {
  ++e.octets_in;
  if (e.mode == coding_mode::transparent) {
    ++e.report_bytes_out;
    write_transparent(e, x, out);
  }
  ++e.window_chars;
  if (e.cur_node == NO_NODE) {
    e.cur_node = char_node(x);
    e.cur_len = 1;
  } else {
    ++e.cur_len;
    if (child != NO_NODE && child != e.last_new) {
      e.cur_node = child;
    } else {
      // A found child here is the entry of the previous string end, which is
      // not used in the step after the one that made it.
      end_string(e, e.cur_node, x, child != NO_NODE, out);
    }
  }
  // Characters coded in compressed mode move the escape character too. One
  // written as an octet has moved it already, and never to its own value.
  if (x == e.escape) e.escape = advance_escape(e.escape, e.p);
}

// The common case, with the hot state in local variables: the octets stored
// through `o` may alias anything, so fields read through `e` would be loaded
// again after each. It takes characters that extend the current string and
// string ends that make no mode test due, and stops before the first other
// one (the first of a string, one equal to the escape character, one whose
// string end is due a test), leaving that character's search result in *child.
// One for each form of the index.
template <index_form F>
static const uint8_t* encode_run(encoder_state& e, const uint8_t* in, const uint8_t* end, uint8_t*& out,
                                 uint16_t* child) {
  *child = NO_NODE;
  uint16_t node = e.cur_node;
  if (node == NO_NODE) return in;
  const codec_params p = e.p;
  dictionary& dict = e.dict;
  const dict_arrays a = arrays_of(dict);
  const uint8_t escape = e.escape;
  const uint32_t test_interval = e.test_interval;
  const bool transparent = e.mode == coding_mode::transparent;
  uint16_t last_new = e.last_new;
  uint32_t cur_len = e.cur_len;
  uint32_t window_chars = e.window_chars;
  uint32_t window_code_bits = e.window_code_bits;
  int64_t bytes_out = e.report_bytes_out;
  code_width w = e.width;
  packer pack = e.pack;
  const uint8_t* q = in;
  uint8_t* o = out;
  for (; q != end; ++q) {
    const uint8_t x = *q & p.char_mask;
    const uint16_t c = dict_find_child_in<F>(a, node, x);
    const bool extends = c != NO_NODE && c != last_new;
    if (x == escape || (!extends && window_chars + 1 > test_interval)) {
      *child = c;
      break;
    }
    ++window_chars;
    ++cur_len;
    if (transparent) {
      *o++ = x;
      ++bytes_out;
    }
    if (extends) {
      node = c;
      continue;
    }
    // A string end, as end_string makes it when no test is due. A found
    // child is the previous string end's entry: this one makes none.
    if (!transparent) bytes_out += put_code(pack, node, w.code_bits, o);
    window_code_bits += w.code_bits;
    width_check(w, w.prev_free, dict.free_slot, p);
    if (c != NO_NODE || cur_len > p.max_string_len) {
      last_new = NO_NODE;
    } else {
      last_new = dict_add_string_in<F>(dict, a, node, x);
    }
    node = char_node(x);
    cur_len = 1;
  }
  e.octets_in += q - in;
  e.cur_node = node;
  e.cur_len = static_cast<uint16_t>(cur_len);
  e.window_chars = static_cast<uint16_t>(window_chars);
  e.window_code_bits = static_cast<uint16_t>(window_code_bits);
  e.last_new = last_new;
  e.report_bytes_out = bytes_out;
  e.width = w;
  e.pack = pack;
  out = o;
  return q;
}

void encode_block(encoder_state& e, const uint8_t* in, size_t n, uint8_t*& out) {
  const uint8_t* const end = in + n;
  // A local output pointer: the octets stored through it may alias the
  // caller's pointer variable, which would then be loaded again after each.
  uint8_t* o = out;
  for (;;) {
    uint16_t child;
    if constexpr (LINE_FORM_BUILT) {
      in = e.dict.line_index ? encode_run<index_form::line>(e, in, end, o, &child)
                             : encode_run<index_form::chained>(e, in, end, o, &child);
    } else {
      in = encode_run<index_form::chained>(e, in, end, o, &child);
    }
    if (in == end) break;
    encode_char(e, *in++ & e.p.char_mask, child, o);
  }
  out = o;
}

void encode_flush(encoder_state& e, uint8_t*& out) {
  if (e.mode != coding_mode::compressed || e.cur_node == NO_NODE) return;
  // The decoder checks the width after each of the two codewords; so does
  // the encoder, so both read FLUSH and what follows at the same width.
  count_code(e, e.cur_node, out);
  e.window_code_bits = static_cast<uint16_t>(e.window_code_bits + e.width.code_bits);
  width_check(e.width, e.width.prev_free, e.dict.free_slot, e.p);
  count_code(e, FLUSH, out);
  width_check(e.width, e.width.prev_free, e.dict.free_slot, e.p);
  e.report_bytes_out += put_code(e.pack, 0, 0, out);
  // FLUSH breaks the decoder's chain: the next string starts afresh and no
  // entry joins it to the one before.
  e.cur_node = NO_NODE;
  e.last_new = NO_NODE;
}

void encode_end(encoder_state& e, uint8_t*& out) {
  if (e.mode == coding_mode::compressed) {
    if (e.cur_node != NO_NODE) count_code(e, e.cur_node, out);
    count_code(e, FLUSH, out);
  }
  e.report_bytes_out += put_code(e.pack, 0, 0, out);
}

// Staging: a step whose output may not fit the caller's room writes into
// e.stage, which later calls hand out before they do anything else.

// Hands out staged octets; true when none are left.
static bool drain_stage(encoder_state& e, uint8_t*& out, uint8_t* out_end) {
  const size_t n = std::min<size_t>(e.stage_len - e.stage_pos, static_cast<size_t>(out_end - out));
  std::copy_n(e.stage + e.stage_pos, n, out);  // out may be null for an empty span
  out += n;
  e.stage_pos = static_cast<uint8_t>(e.stage_pos + n);
  return e.stage_pos == e.stage_len;
}

// Runs one step into the stage, then hands out what fits.
template <typename Step>
static bool staged_step(encoder_state& e, uint8_t*& out, uint8_t* out_end, Step step) {
  uint8_t* s = e.stage;
  step(s);
  e.stage_pos = 0;
  e.stage_len = static_cast<uint8_t>(s - e.stage);
  return drain_stage(e, out, out_end);
}

static result call_result(encoder_state& e, size_t consumed, size_t produced, bool done) {
  e.octets_out += static_cast<int64_t>(produced);
  return {consumed, produced, done ? e.state : status::more_output};
}

result encoder_push(encoder_state& e, std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (e.state != status::ok) return {0, 0, e.state};
  dict_warm_up(e.dict);
  uint8_t* o = out.data();
  uint8_t* const o_end = o + out.size();
  const uint8_t* i = in.data();
  const uint8_t* const i_end = i + in.size();
  bool drained = drain_stage(e, o, o_end);
  while (drained && i != i_end) {
    // Whole steps straight into the caller's room while it lasts...
    const size_t fit = static_cast<size_t>(o_end - o) / ENCODE_STEP_MAX;
    if (fit != 0) {
      const size_t n = std::min(fit, static_cast<size_t>(i_end - i));
      encode_block(e, i, n, o);
      i += n;
      continue;
    }
    // ...then one step at a time through the stage.
    if (o == o_end) break;
    const uint8_t octet = *i++;
    drained = staged_step(e, o, o_end, [&](uint8_t*& s) { encode_block(e, &octet, 1, s); });
  }
  return call_result(e, static_cast<size_t>(i - in.data()), static_cast<size_t>(o - out.data()),
                     drained && i == i_end);
}

// flush and finish: one step, taken only once what came before is out.
template <typename Step>
static result final_step(encoder_state& e, std::span<uint8_t> out, Step step) {
  uint8_t* o = out.data();
  uint8_t* const o_end = o + out.size();
  const bool done = drain_stage(e, o, o_end) && staged_step(e, o, o_end, step);
  return call_result(e, 0, static_cast<size_t>(o - out.data()), done);
}

result encoder_flush(encoder_state& e, std::span<uint8_t> out) {
  if (e.state != status::ok) return {0, 0, e.state};
  return final_step(e, out, [&](uint8_t*& s) { encode_flush(e, s); });
}

result encoder_finish(encoder_state& e, std::span<uint8_t> out) {
  if (e.state == status::finished) {
    // The end is written; what did not fit its room is still handed out.
    uint8_t* o = out.data();
    const bool done = drain_stage(e, o, o + out.size());
    return call_result(e, 0, static_cast<size_t>(o - out.data()), done);
  }
  if (e.state != status::ok) return {0, 0, e.state};
  return final_step(e, out, [&](uint8_t*& s) {
    encode_end(e, s);
    e.state = status::finished;
  });
}

}  // namespace zorv
