#include "codec/decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zorv {

// The state every stream starts in, and RESET returns to.
static void start_stream(decoder_state& d) {
  d.mode = coding_mode::transparent;
  d.escape = ESCAPE_START;
  d.escape_pending = false;
  d.width = start_width(d.p);
  d.last_new = NO_NODE;
  d.cur_node = NO_NODE;
  d.cur_len = 0;
  d.prev_code = NO_NODE;
  d.at_max_len = false;
  d.after_string_end = false;
}

void decoder_start(decoder_state& d, const params& p, std::byte* dict_memory) {
  d = {};
  d.p = derive_params(p);
  dict_place(d.dict, d.p, dict_memory);
  d.state = status::ok;
  start_stream(d);
}

static void fail(decoder_state& d, uint16_t value) {
  d.state = status::malformed;
  d.error_value = value;
}

// The encoder's own parse over a transparent data character: the same
// string ends, width checks and entries.
static void parse_char(decoder_state& d, uint8_t x) {
  if (d.cur_node == NO_NODE) {
    d.cur_node = char_node(x);
    d.cur_len = 1;
    d.after_string_end = false;
    return;
  }
  ++d.cur_len;
  const uint16_t parent = d.cur_node;
  const uint16_t child = dict_find_child(d.dict, parent, x);
  if (child != NO_NODE && child != d.last_new) {
    d.cur_node = child;
    d.after_string_end = false;
    return;
  }
  // A found child here is the entry of the previous string end, which the
  // encoder does not use in the step that made it: a string end making none.
  width_check(d.width, d.width.prev_free, d.dict.free_slot, d.p);
  if (child != NO_NODE || d.cur_len > d.p.max_string_len) {
    d.last_new = NO_NODE;
  } else {
    d.last_new = dict_add_string(d.dict, parent, x);
  }
  d.cur_node = char_node(x);
  d.cur_len = 1;
  d.after_string_end = true;
}

// REQUIRES: room for one octet at out.
static void data_char(decoder_state& d, uint8_t x, uint8_t*& out) {
  if (x >= d.p.alphabet_size) {  // no encoder with these parameters sends it
    fail(d, x);
    return;
  }
  *out++ = x;
  parse_char(d, x);
}

// A switch of mode: the dictionary, the width and the escape character carry
// over; the current string, the chain of codewords and last_new do not.
static void enter_mode(decoder_state& d, coding_mode m) {
  d.cur_node = NO_NODE;
  d.prev_code = NO_NODE;
  d.last_new = NO_NODE;
  d.at_max_len = false;
  d.after_string_end = false;
  d.mode = m;
}

static void command(decoder_state& d, uint8_t c, uint8_t*& out) {
  switch (c) {
    case ECM:
      // The encoder checks the width once more after the string end that
      // switches, since the first codeword may name that string end's entry.
      if (d.after_string_end) width_check(d.width, d.width.prev_free, d.dict.free_slot, d.p);
      enter_mode(d, coding_mode::compressed);
      return;
    case EID: {
      const uint8_t x = d.escape;
      d.escape = advance_escape(d.escape, d.p);
      data_char(d, x, out);
      return;
    }
    case RESET:
      dict_init(d.dict);
      start_stream(d);
      return;
    default:
      fail(d, c);
  }
}

// REQUIRES: room for one octet at out.
static void transparent_octet(decoder_state& d, uint8_t o, uint8_t*& out) {
  if (d.escape_pending) {
    d.escape_pending = false;
    command(d, o, out);
  } else if (o == d.escape) {
    d.escape_pending = true;
  } else {
    data_char(d, o, out);
  }
}

// Spells the string of node v into stack[pos, max_len), last character
// first, and returns pos. The walk is bounded by max_len whatever the links
// say. Sets meets_escape when a character equals `escape`.
static inline uint32_t spell_backwards(const dict_node* nodes, uint8_t* stack, uint32_t max_len,
                                       uint32_t v, uint8_t escape, bool& meets_escape) {
  uint32_t pos = max_len;
  uint32_t node = v;
  meets_escape = false;
  do {
    const uint8_t c = nodes[node].ch;
    stack[--pos] = c;
    meets_escape |= c == escape;
    node = nodes[node].parent;
  } while (node != NO_NODE && pos != 0);
  return pos;
}

// The escape character follows every character written, in both modes:
// moved on over a string that holds its current value.
static inline uint8_t escape_after(const uint8_t* s, const uint8_t* end, uint8_t escape,
                                   const codec_params& p) {
  for (; s != end; ++s) {
    if (*s == escape) escape = advance_escape(escape, p);
  }
  return escape;
}

// Spells the string of node v into the end of string_stack and holds it for
// delivery. Returns the string's first character.
static uint8_t spell_string(decoder_state& d, uint16_t v) {
  uint8_t* const stack = d.string_stack;
  const uint32_t end = d.p.max_string_len;
  bool meets_escape;
  const uint32_t pos = spell_backwards(d.dict.nodes, stack, end, v, d.escape, meets_escape);
  d.at_max_len = pos == 0;
  if (meets_escape) d.escape = escape_after(stack + pos, stack + end, d.escape, d.p);
  d.held_pos = static_cast<uint16_t>(pos);
  d.held_end = static_cast<uint16_t>(end);
  return stack[pos];
}

static void codeword(decoder_state& d, uint32_t v, octet_reader& in) {
  // The decoder's free_slot is the slot the encoder recorded at the string
  // end this codeword completes.
  width_check(d.width, d.dict.free_slot, d.dict.free_slot, d.p);
  switch (v) {
    case ETM:
      get_code(d.unpack, 0, in);
      enter_mode(d, coding_mode::transparent);
      return;
    case FLUSH:
      get_code(d.unpack, 0, in);
      d.prev_code = NO_NODE;
      return;
    case STEPUP:
      fail(d, STEPUP);
      return;
    default:
      break;
  }
  // Range first, so that no node outside the array is read.
  if (v > d.p.dict_size - 1u || (v >= d.p.first_dict_code && d.dict.nodes[v].parent == NO_NODE)) {
    fail(d, static_cast<uint16_t>(v));
    return;
  }
  const bool prev_at_max = d.at_max_len;
  const uint8_t x = spell_string(d, static_cast<uint16_t>(v));
  // The entry the encoder made one string end earlier: the previous string
  // followed by this one's first character.
  if (d.prev_code != NO_NODE && !prev_at_max && dict_find_child(d.dict, d.prev_code, x) == NO_NODE) {
    d.last_new = dict_add_string(d.dict, d.prev_code, x);
  }
  d.prev_code = static_cast<uint16_t>(v);
}

// Hands out held characters; true when none are left.
static bool deliver_held(decoder_state& d, uint8_t*& out, uint8_t* out_end) {
  const size_t held = d.held_end - d.held_pos;
  const uint8_t* from = d.string_stack + d.held_pos;
  const size_t room = static_cast<size_t>(out_end - out);
  if (held + 16 <= room) {
    // Whole 16-octet blocks, the last one partly beyond the string: with room
    // to spare this beats an exact copy of a few octets of varying length.
    for (size_t i = 0; i < held; i += 16) std::memcpy(out + i, from + i, 16);
    out += held;
    d.held_pos = d.held_end;
    return true;
  }
  const size_t n = std::min(held, room);
  std::copy_n(from, n, out);  // out may be null for an empty span
  out += n;
  d.held_pos = static_cast<uint16_t>(d.held_pos + n);
  return d.held_pos == d.held_end;
}

// A word of up to 8 characters that is stored to memory whole: each
// character put in goes before those already in it, so that the one put in
// last is the octet stored first, on hosts of either byte order.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "octet words need a host of one byte order");

static inline uint64_t put_in_front(uint64_t word, uint8_t c) {
  if constexpr (std::endian::native == std::endian::little) {
    return word << 8 | c;
  } else {
    return word >> 8 | uint64_t{c} << 56;
  }
}

// The octet of `word` stored first: the character put in last.
static inline uint8_t front_of(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint8_t>(word);
  } else {
    return static_cast<uint8_t>(word >> 56);
  }
}

// The common case of compressed mode, with the hot state in local variables:
// data codewords whose strings fit the room left. The octets stored through
// `out` may alias anything, so state read through `d` would be loaded again
// after every character written; locals stay in registers. Returns at the
// first codeword it does not handle itself (control codewords, bad ones, one
// cut by the end of the input) with that codeword unread, or when the room
// or the input runs low; everything it did is in `d` again by then.
static void decode_data_codewords(decoder_state& d, octet_reader& in, uint8_t*& out, uint8_t* out_end) {
  const codec_params& p = d.p;
  const uint32_t max_len = p.max_string_len;
  // Room for a whole string and the overrun of its word stores: the first
  // word is stored whole however few characters it holds.
  if (static_cast<size_t>(out_end - out) < max_len + 8) return;
  uint8_t* const room_end = out_end - max_len - 8;
  const dict_arrays a = arrays_of(d.dict);
  const dict_node* const nodes = a.nodes;
  uint64_t words[256 / 8];  // whole words of a string being spelled
  unpacker u = d.unpack;
  code_width w = d.width;
  uint8_t escape = d.escape;
  uint16_t prev_code = d.prev_code;
  bool at_max_len = d.at_max_len;
  uint16_t last_new = d.last_new;
  uint8_t* o = out;
  while (o <= room_end) {
    const unpacker before = u;
    const octet_reader at = in;
    const uint32_t v = get_code(u, w.code_bits, in);
    const uint32_t free_slot = d.dict.free_slot;
    if (v < FIRST_CHAR_CODE || v == CODE_INCOMPLETE || v > p.dict_size - 1u ||
        (v >= p.first_dict_code && nodes[v].parent == NO_NODE)) {
      // Left for the general path, which reads it again.
      u = before;
      in = at;
      break;
    }
    width_check(w, free_slot, free_slot, p);
    // Spell the string, last character first, into 8-octet words: the
    // newest characters in `word`, each full word kept in `words`. Words are
    // stored and loaded whole, so no load waits on several narrower stores.
    uint64_t word = 0;
    uint32_t in_word = 0;  // characters in `word`
    uint32_t full = 0;     // words kept
    uint32_t len = 0;
    uint32_t node = v;
    bool meets_escape = false;
    do {
      const uint8_t c = nodes[node].ch;
      word = put_in_front(word, c);
      meets_escape |= c == escape;
      node = nodes[node].parent;
      ++len;
      if (++in_word == 8) {
        words[full++] = word;
        word = 0;
        in_word = 0;
      }
    } while (node != NO_NODE && len != max_len);
    // First character first: the characters still in `word`, then the kept
    // words from the last one kept.
    const uint8_t x = front_of(in_word != 0 ? word : words[full - 1]);
    uint8_t* const string = o;
    std::memcpy(o, &word, 8);
    o += in_word;
    while (full != 0) {
      std::memcpy(o, &words[--full], 8);
      o += 8;
    }
    if (meets_escape) escape = escape_after(string, o, escape, p);
    const bool prev_at_max = at_max_len;
    at_max_len = len == max_len;
    if (prev_code != NO_NODE && !prev_at_max && dict_find_child(a, prev_code, x) == NO_NODE) {
      last_new = dict_add_string(d.dict, a, prev_code, x);
    }
    prev_code = static_cast<uint16_t>(v);
  }
  out = o;
  d.unpack = u;
  d.width = w;
  d.escape = escape;
  d.prev_code = prev_code;
  d.at_max_len = at_max_len;
  d.last_new = last_new;
}

void decode_some(decoder_state& d, octet_reader& in, uint8_t*& out, uint8_t* out_end) {
  while (d.state == status::ok) {
    if (d.held_pos != d.held_end && !deliver_held(d, out, out_end)) return;
    if (d.mode == coding_mode::compressed) {
      decode_data_codewords(d, in, out, out_end);
      const uint32_t v = get_code(d.unpack, d.width.code_bits, in);
      if (v == CODE_INCOMPLETE) return;
      codeword(d, v, in);
    } else {
      if (in.next == in.end || out == out_end) return;
      transparent_octet(d, *in.next++, out);
    }
  }
}

result decoder_push(decoder_state& d, std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (d.state != status::ok) return {0, 0, d.state};
  dict_warm_up(d.dict);
  octet_reader reader{in.data(), in.data() + in.size()};
  uint8_t* o = out.data();
  decode_some(d, reader, o, o + out.size());
  const result r{static_cast<size_t>(reader.next - in.data()), static_cast<size_t>(o - out.data()),
                 d.state};
  d.octets_in += static_cast<int64_t>(r.consumed);
  d.octets_out += static_cast<int64_t>(r.produced);
  if (r.state == status::ok && (r.consumed != in.size() || d.held_pos != d.held_end)) {
    return {r.consumed, r.produced, status::more_output};
  }
  return r;
}

result decoder_finish(decoder_state& d, std::span<uint8_t> out) {
  result r = decoder_push(d, {}, out);
  if (r.state != status::ok) return r;
  // A stream that stops right after the escape character is cut inside an item.
  if (d.escape_pending) {
    fail(d, END_AFTER_ESCAPE);
  } else {
    d.state = status::finished;
  }
  r.state = d.state;
  return r;
}

}  // namespace zorv
