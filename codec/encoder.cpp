#include "codec/encoder.h"

namespace zorv {

bool encoder_start(encoder_state& e, const codec_params& p) {
  e.p = p;
  if (!dict_create(e.dict, p)) return false;
  e.pack = {};
  e.bytes_in = 0;
  e.bytes_out = 0;
  e.mode = coding_mode::transparent;
  e.escape = ESCAPE_START;
  e.width = start_width(p);
  e.last_new = NO_NODE;
  e.cur_node = NO_NODE;
  e.cur_len = 0;
  e.test_interval = 64;
  e.window_chars = 0;
  e.window_code_bits = 0;
  e.last_test = {};
  e.tests = 0;
  e.hook = nullptr;
  e.hook_ctx = nullptr;
  return true;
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
  e.bytes_out += put_code(e.pack, value, e.width.code_bits, out);
}

// The test at the end of a window: switches mode when the other one is
// cheaper, by 16 bits on the way into compressed mode. Returns true when it
// switched into compressed mode; a switch out of it sets *no_entry.
static bool mode_test(encoder_state& e, uint8_t x, bool* no_entry, uint8_t*& out) {
  const uint32_t octet_bits = uint32_t{e.window_chars} * e.p.char_bits;
  const bool go_compressed = octet_bits > uint32_t{e.window_code_bits} + 16;
  const bool go_transparent = octet_bits < e.window_code_bits;
  e.last_test = {static_cast<uint16_t>(8 * e.window_chars), e.window_code_bits, e.bytes_in,
                 e.bytes_out};
  ++e.tests;
  if (e.hook) e.hook(e.hook_ctx, e.last_test);
  e.window_chars = 0;
  e.window_code_bits = 0;
  if (e.mode == coding_mode::transparent && go_compressed) {
    e.test_interval = 256;
    *out++ = e.escape;
    *out++ = ECM;
    e.mode = coding_mode::compressed;
    return true;
  }
  if (e.mode == coding_mode::compressed && go_transparent) {
    *no_entry = true;
    count_code(e, ETM, out);
    e.bytes_out += put_code(e.pack, 0, 0, out);
    write_transparent(e, x, out);
    e.bytes_out += 1;
    e.window_chars = 1;  // x opens the new window
    e.mode = coding_mode::transparent;
  }
  return false;
}

// The character x has ended the string at `parent`: send or cost its
// codeword, run the width check and the mode test, make the entry.
static void end_string(encoder_state& e, uint16_t parent, uint8_t x, bool no_entry,
                       uint8_t*& out) {
  if (e.mode == coding_mode::compressed) count_code(e, parent, out);
  e.window_code_bits = static_cast<uint16_t>(e.window_code_bits + e.width.code_bits);
  width_check(e.width, e.width.prev_free, e.dict.free_slot, e.p);
  bool entered_compressed = false;
  if (e.window_chars > e.test_interval) entered_compressed = mode_test(e, x, &no_entry, out);
  if (no_entry || e.cur_len > e.p.max_string_len) {
    e.last_new = NO_NODE;
  } else {
    e.last_new = dict_add_string(e.dict, parent, x);
  }
  if (entered_compressed) {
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
  ++e.bytes_in;
  if (e.mode == coding_mode::transparent) {
    ++e.bytes_out;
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

// The common case, with the state in registers: characters that only extend
// the current string and are not the escape character. Stops before the
// first other one and leaves its search result in *child.
static const uint8_t* extend_string(encoder_state& e, const uint8_t* in, const uint8_t* end,
                                    uint8_t*& out, uint16_t* child) {
  *child = NO_NODE;
  uint16_t node = e.cur_node;
  if (node == NO_NODE) return in;
  const dict_view d = dict_view_of(e.dict);
  const uint16_t last_new = e.last_new;
  const uint8_t escape = e.escape;
  const uint8_t mask = e.p.char_mask;
  const bool transparent = e.mode == coding_mode::transparent;
  const uint8_t* p = in;
  uint8_t* o = out;
  for (; p != end; ++p) {
    const uint8_t x = *p & mask;
    const uint16_t c = dict_find_child(d, node, x);
    if (c == NO_NODE || c == last_new || x == escape) {
      *child = c;
      break;
    }
    if (transparent) *o++ = x;
    node = c;
  }
  // A string never outgrows max_string_len, so the counts stay in range.
  const auto k = static_cast<uint16_t>(p - in);
  e.cur_node = node;
  e.cur_len = static_cast<uint16_t>(e.cur_len + k);
  e.window_chars = static_cast<uint16_t>(e.window_chars + k);
  e.bytes_in += k;
  if (transparent) e.bytes_out += k;
  out = o;
  return p;
}

void encode_block(encoder_state& e, const uint8_t* in, size_t n, uint8_t*& out) {
  const uint8_t* const end = in + n;
  for (;;) {
    uint16_t child;
    in = extend_string(e, in, end, out, &child);
    if (in == end) return;
    encode_char(e, *in++ & e.p.char_mask, child, out);
  }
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
  e.bytes_out += put_code(e.pack, 0, 0, out);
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
  e.bytes_out += put_code(e.pack, 0, 0, out);
}

}  // namespace zorv
