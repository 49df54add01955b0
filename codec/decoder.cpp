#include "codec/decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zorv {

// A copy source: where an entry's string lies in the call's output, and its
// length, in one word; none for an entry whose string is not known there.
constexpr uint32_t NO_SOURCE = 0xFFFFFFFF;
constexpr uint32_t SOURCE_LENGTH = 1u << 24;  // the length's unit in a source word
constexpr size_t SOURCE_OFFSETS = size_t{1} << 24;
constexpr uint32_t NEAR_SOURCE = 16;  // octets back: see decode_data_codewords

static inline uint32_t source_at(uint32_t offset, uint32_t len) { return offset | len * SOURCE_LENGTH; }

static void forget_all_sources(const copy_sources& src) {
  if (src.pos != nullptr) std::fill_n(src.pos, src.entries, NO_SOURCE);
}

// Records where the string of an entry just made lies (NO_SOURCE: not
// known). The slot it took from the next entry is a leaf in any dictionary
// a stream can build; should it ever have had children (the store takes
// another slot when it finds no leaf), their strings changed, and every
// place is forgotten.
static inline void note_entry(const copy_sources& src, const dict_arrays& a, uint16_t free_slot,
                              uint16_t entry, uint32_t source) {
  if (src.entries == 0) return;
  if (a.child_counts[free_slot] != 0) {
    forget_all_sources(src);
  } else if (entry < src.entries) {
    src.pos[entry] = source;
  }
}

// An entry just made outside the loop that tracks positions: where its
// string lies is not known. Kept out of line, so that the per-octet path of
// a push without sources stays as small as it was.
[[gnu::noinline]] static void forget_noted_source(const copy_sources& src, const dictionary& dict,
                                                  uint16_t entry) {
  note_entry(src, arrays_of(dict), dict.free_slot, entry, NO_SOURCE);
}

static inline void forget_source(const copy_sources& src, const dictionary& dict, uint16_t entry) {
  if (src.pos != nullptr) forget_noted_source(src, dict, entry);
}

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
static void parse_char(decoder_state& d, uint8_t x, const copy_sources& src) {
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
    forget_source(src, d.dict, d.last_new);
  }
  d.cur_node = char_node(x);
  d.cur_len = 1;
  d.after_string_end = true;
}

// REQUIRES: room for one octet at out.
static void data_char(decoder_state& d, uint8_t x, uint8_t*& out, const copy_sources& src) {
  if (x >= d.p.alphabet_size) {  // no encoder with these parameters sends it
    fail(d, x);
    return;
  }
  *out++ = x;
  parse_char(d, x, src);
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

static void command(decoder_state& d, uint8_t c, uint8_t*& out, const copy_sources& src) {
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
      data_char(d, x, out, src);
      return;
    }
    case RESET:
      dict_init(d.dict);  // every entry is made again before it is named, which sets its place
      start_stream(d);
      return;
    default:
      fail(d, c);
  }
}

// REQUIRES: room for one octet at out.
static void transparent_octet(decoder_state& d, uint8_t o, uint8_t*& out, const copy_sources& src) {
  if (d.escape_pending) {
    d.escape_pending = false;
    command(d, o, out, src);
  } else if (o == d.escape) {
    d.escape_pending = true;
  } else {
    data_char(d, o, out, src);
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

static void codeword(decoder_state& d, uint32_t v, octet_reader& in, const copy_sources& src) {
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
    forget_source(src, d.dict, d.last_new);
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

// Nonzero when some octet of w is zero.
static inline uint64_t has_zero_octet(uint64_t w) {
  return (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
}

// Copies len octets from `from` to `to` in whole 16-octet blocks, up to 15
// beyond the string. The string lies wholly before `to`, but a block may
// reach past it into octets this copy has just stored, so each block is
// loaded whole before it is stored. Returns nonzero when an octet of the
// blocks, the string or what follows it, equals `escape`.
static inline uint64_t copy_string(uint8_t* to, const uint8_t* from, uint32_t len, uint8_t escape) {
  const uint64_t spread = 0x0101010101010101u * escape;
  uint64_t hit = 0;
  for (uint32_t i = 0; i < len; i += 16) {
    uint64_t block[2];
    std::memcpy(block, from + i, 16);
    std::memcpy(to + i, block, 16);
    hit |= has_zero_octet(block[0] ^ spread) | has_zero_octet(block[1] ^ spread);
  }
  return hit;
}

// The common case of compressed mode, with the hot state in local variables:
// data codewords whose strings fit the room left. The octets stored through
// `out` may alias anything, so state read through `d` would be loaded again
// after every character written; locals stay in registers. Returns at the
// first codeword it does not handle itself (control codewords, bad ones, one
// cut by the end of the input) with that codeword unread, or when the room
// or the input runs low; everything it did is in `d` again by then.
//
// A string whose entry was written earlier in this call is copied from there
// instead of spelled: one load of its place and whole blocks, where spelling
// walks one node per character, each load waiting for the one before. An
// entry's string never changes while it is defined (only leaves are
// reclaimed, so no entry loses a prefix), so a place stays right until the
// entry is made again, which sets or forgets it.
template <bool with_sources, index_form F>
static void decode_data_codewords(decoder_state& d, octet_reader& in, uint8_t*& out, uint8_t* out_end,
                                  const copy_sources& src) {
  const codec_params& p = d.p;
  const uint32_t max_len = p.max_string_len;
  // Room for a whole string and the overrun of its stores: a spelled
  // string's first word is stored whole however few characters it holds, a
  // copied one goes in whole blocks.
  constexpr uint32_t overrun = with_sources ? 16 : 8;
  if (static_cast<size_t>(out_end - out) < max_len + overrun) return;
  uint8_t* const room_end = out_end - max_len - overrun;
  const dict_arrays a = arrays_of(d.dict);
  const dict_node* const nodes = a.nodes;
  uint32_t* const sources = src.pos;
  const uint32_t source_entries = src.entries;
  const uint8_t* const base = src.base;
  uint64_t words[256 / 8];  // whole words of a string being spelled
  unpacker u = d.unpack;
  code_width w = d.width;
  uint8_t escape = d.escape;
  uint16_t prev_code = d.prev_code;
  bool at_max_len = d.at_max_len;
  uint16_t last_new = d.last_new;
  // Where the previous string went: not known for one written before the loop.
  uint32_t prev_source = NO_SOURCE;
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
    uint8_t* const string = o;
    uint32_t offset = 0;
    uint32_t source = NO_SOURCE;
    if constexpr (with_sources) {
      offset = static_cast<uint32_t>(string - base);
      if (v < source_entries) source = sources[v];
      // A place within a block of here is spelled instead: its octets were
      // stored a moment ago, and a block loaded across several stores still
      // on their way to the cache waits for all of them.
      if (offset - (source & (SOURCE_LENGTH - 1)) < NEAR_SOURCE) source = NO_SOURCE;
    }
    uint32_t len;
    uint8_t x;  // the string's first character
    bool meets_escape;
    if (with_sources && source != NO_SOURCE) {
      const uint8_t* const from = base + (source & (SOURCE_LENGTH - 1));
      len = source / SOURCE_LENGTH;
      x = *from;
      meets_escape = copy_string(o, from, len, escape) != 0;
      o += len;
    } else {
      // Spell the string, last character first, into 8-octet words: the
      // newest characters in `word`, each full word kept in `words`. Words
      // are stored and loaded whole, so no load waits on several narrower
      // stores.
      uint64_t word = 0;
      uint32_t in_word = 0;  // characters in `word`
      uint32_t full = 0;     // words kept
      uint32_t node = v;
      len = 0;
      meets_escape = false;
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
      // First character first: the characters still in `word`, then the
      // kept words from the last one kept.
      x = front_of(in_word != 0 ? word : words[full - 1]);
      std::memcpy(o, &word, 8);
      o += in_word;
      while (full != 0) {
        std::memcpy(o, &words[--full], 8);
        o += 8;
      }
      if constexpr (with_sources) {
        if (len > 1 && v < source_entries) sources[v] = source_at(offset, len);
      }
    }
    if (meets_escape) escape = escape_after(string, o, escape, p);
    const bool prev_at_max = at_max_len;
    at_max_len = len == max_len;
    if (prev_code != NO_NODE && !prev_at_max && dict_find_child_in<F>(a, prev_code, x) == NO_NODE) {
      last_new = dict_add_string_in<F>(d.dict, a, prev_code, x);
      if constexpr (with_sources) {
        // The previous string and this first character, which follows it.
        note_entry(src, a, d.dict.free_slot, last_new,
                   prev_source == NO_SOURCE ? NO_SOURCE : prev_source + SOURCE_LENGTH);
      }
    }
    prev_code = static_cast<uint16_t>(v);
    if constexpr (with_sources) {
      // Only a damaged stream names an entry that the entry just made then
      // reclaims: the next entry hangs from whatever takes that slot, not
      // from the string written here.
      prev_source = d.dict.free_slot != v ? source_at(offset, len) : NO_SOURCE;
    }
  }
  out = o;
  d.unpack = u;
  d.width = w;
  d.escape = escape;
  d.prev_code = prev_code;
  d.at_max_len = at_max_len;
  d.last_new = last_new;
}

// The fast loop made for this call's sources and the dictionary's form. A
// freestanding build has neither sources nor the line form.
static void decode_data(decoder_state& d, octet_reader& in, uint8_t*& out, uint8_t* out_end,
                        const copy_sources& src) {
#ifndef ZORV_FREESTANDING
  if (d.dict.line_index) {
    if (src.pos != nullptr) {
      decode_data_codewords<true, index_form::line>(d, in, out, out_end, src);
    } else {
      decode_data_codewords<false, index_form::line>(d, in, out, out_end, src);
    }
    return;
  }
  if (src.pos != nullptr) {
    decode_data_codewords<true, index_form::chained>(d, in, out, out_end, src);
    return;
  }
#endif
  decode_data_codewords<false, index_form::chained>(d, in, out, out_end, src);
}

void decode_some(decoder_state& d, octet_reader& in, uint8_t*& out, uint8_t* out_end,
                 const copy_sources& src) {
  while (d.state == status::ok) {
    if (d.held_pos != d.held_end && !deliver_held(d, out, out_end)) return;
    if (d.mode == coding_mode::compressed) {
      decode_data(d, in, out, out_end, src);
      const uint32_t v = get_code(d.unpack, d.width.code_bits, in);
      if (v == CODE_INCOMPLETE) return;
      codeword(d, v, in, src);
    } else {
      if (in.next == in.end || out == out_end) return;
      transparent_octet(d, *in.next++, out, src);
    }
  }
}

#ifndef ZORV_FREESTANDING
// Entries the table of copy sources covers, on the stack (16 KiB); strings
// of entries above are spelled. Hosts without an operating system have
// small stacks and no table.
constexpr uint32_t COPY_TABLE_ENTRIES = 4096;
// A push keeps copy sources when it brings this many input octets per entry
// the table covers, and room for them. The table starts empty at each call,
// so a string gains only from its second use within the call; with fewer
// codewords per entry the loop that keeps the table is slower than the one
// that spells every string (measured: 0.87-0.96x with 1 to 8 KiB pushes at
// P1 2048, 1.07-1.13x from 16 KiB).
constexpr size_t COPY_INPUT_PER_ENTRY = 8;
constexpr size_t COPY_MIN_ROOM = 16384;

// Decodes a large push with a table of copy sources on the stack, its
// offsets counted from the call's first output octet; beyond the offsets a
// source word holds, without it.
static void decode_with_sources(decoder_state& d, octet_reader& in, uint8_t*& out, uint8_t* out_end) {
  uint32_t table[COPY_TABLE_ENTRIES];
  const copy_sources src{table, std::min<uint32_t>(d.p.dict_size, COPY_TABLE_ENTRIES), out};
  std::fill_n(table, src.entries, NO_SOURCE);
  const bool beyond = out_end - out >= static_cast<ptrdiff_t>(SOURCE_OFFSETS);
  uint8_t* const limit = beyond ? out + (SOURCE_OFFSETS - 1) : out_end;
  decode_some(d, in, out, limit, src);
  if (beyond && out == limit) decode_some(d, in, out, out_end, {});
}
#endif

result decoder_push(decoder_state& d, std::span<const uint8_t> in, std::span<uint8_t> out) {
  if (d.state != status::ok) return {0, 0, d.state};
  dict_warm_up(d.dict);
  octet_reader reader{in.data(), in.data() + in.size()};
  uint8_t* o = out.data();
#ifndef ZORV_FREESTANDING
  const size_t covered = std::min<size_t>(d.p.dict_size, COPY_TABLE_ENTRIES);
  if (in.size() >= COPY_INPUT_PER_ENTRY * covered && out.size() >= COPY_MIN_ROOM) {
    decode_with_sources(d, reader, o, o + out.size());
  } else {
    decode_some(d, reader, o, o + out.size(), {});
  }
#else
  decode_some(d, reader, o, o + out.size(), {});
#endif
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
