// The dictionary store: a node per codeword, found through an index on
// (parent, character).
//
// Nodes 0..2 are the control codewords, nodes 3 .. alphabet_size + 2 the
// single characters, the rest the entries. Encoder and decoder apply the same
// operations in the same order, so their node arrays stay identical.
//
// What the stream depends on is which strings exist, in which slots, and
// which entry is reclaimed next: the first childless one after the newest, in
// circular order. The order of a node's children is never visible, so the
// store keeps no child lists: an index on (parent, character) answers a
// search from one cache line, a child count per node says when it stops
// being a leaf, and a bitmap of the leaves finds the next one to reclaim 64
// slots at a time.
//
// The index has two forms, which give the same answers, so that a stream
// never depends on which one its dictionary has. A dictionary starts with
// the chained form: a hash chained through the entries, about one probe and
// a node read per search, the fewest instructions while the arrays are in
// the cache, as for one link or a file. A process running many links in one
// thread switches their dictionaries to the line form (dict_use_line_index),
// whose every search reads exactly one line known in advance, so that the
// line can be fetched ahead and the misses of many links overlap. Both forms
// share one region of the block; a dictionary keeps the line form from then
// on.
//
// The line form: buckets of one 64-octet line, sixteen 32-bit lanes each. The key
// parent << 8 | character is mixed by a bijection whose high bits name the
// bucket and whose low 16 bits are the tag; together they name exactly one
// key, so a lane holding tag << 16 | child answers a search without a read of
// the child's node. A lane of 0 is empty (child 0 is a control codeword,
// never an entry). Lanes 0..14 hold entries, packed from lane 0 on; lane 15
// holds in its low half how many lanes are in use, so that an insert needs no
// search for an empty one, and in its high half how many entries went on to
// the next bucket because this one was full (linear probing), so that a
// search that misses in a bucket whose count is 0 is over.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/params.h"

namespace zorv {

// Node references are indices; dict_size <= 65535 leaves 0xFFFF free for "none".
constexpr uint16_t NO_NODE = 0xFFFF;

// What a search compares and a string is spelled from; the child counts,
// needed only when entries come and go, are kept apart so that more nodes
// share a cache line.
struct dict_node {
  uint16_t parent;  // NO_NODE for characters, controls and undefined entries
  uint8_t ch;       // character this node appends to its parent's string
};

// One bucket of the index: one cache line.
constexpr uint32_t BUCKET_LANES = 16;
constexpr uint32_t BUCKET_ENTRIES = BUCKET_LANES - 1;  // the last lane holds the counts
struct alignas(64) dict_bucket {
  uint32_t lanes[BUCKET_LANES];
};

struct dictionary {
  // The arrays below, carved from one block of the owner's memory.
  std::byte* memory;
  uint64_t last_call;  // the thread's call count at the stream's latest call (see dict_warm_up)
  dict_node* nodes;   // dict_size nodes by codeword
  uint16_t* child_counts;  // per node: entries whose parent it is; 0 makes an entry reclaimable
  uint64_t* leaves;        // bit i set: node i has no children (kept for the entries)
  // The chained form. links[i] for i <= dict_size is the entry after node i
  // in its bucket's chain, links[dict_size + 1 + b] the first entry of
  // bucket b of hash(parent, ch). Chains end at dict_size, which is no
  // node, so that unlinking needs no test for either end.
  uint16_t* links;
  uint32_t* link_to;       // per entry: the link that points at it while indexed
  // The line form, in the same region as the chained one.
  dict_bucket* buckets;    // aligned to 64 octets
  uint32_t memory_size;    // octets of the block: at most a few MB
  uint32_t index_shift;    // 32 - log2(chain buckets): a power of two >= 2 x dict_size
  uint32_t bucket_mask;    // buckets - 1; buckets: a power of two >= dict_size / 8
  uint16_t size;             // dict_size
  uint16_t first_dict_code;  // first entry slot
  uint16_t alphabet_size;
  uint16_t free_slot;        // entry the next dict_add_string fills; always undefined
  bool line_index;           // the line form is in use
  bool dict_full;            // latched once free_slot first ran past the last node
};

// Octets of memory the arrays of a dictionary with these params take.
size_t dict_memory_size(const codec_params& p);

// Lays the arrays out in `memory` and initialises them.
// REQUIRES: dict_memory_size(p) octets at memory, aligned for uint64_t.
void dict_place(dictionary& d, const codec_params& p, std::byte* memory);

// Called at the start of each push: when the thread has made many calls on
// other streams since this stream's last one, as a process serving many
// links does, the arrays are probably out of the cache, and they are
// fetched in one burst of prefetches. Otherwise each character's search
// would wait for its own misses, one after the other. A freestanding build
// has no per-thread counter and no cache to speak of: it does nothing there.
void dict_warm_up(dictionary& d);

void dict_init(dictionary& d);

// Builds the line form of the index from the entries and uses it from now
// on; nothing if it is in use already. The entries, and so the stream, stay
// as they are.
void dict_use_line_index(dictionary& d);  // nothing in a freestanding build

// Called by the batch calls before a job's push: a stream that has been idle
// for long, as each of many links is between its turns, is switched to the
// line form, whose searches touch fewer lines. A stream served now and then
// keeps the chained form. Nothing in a freestanding build.
void dict_use_line_index_when_idle(dictionary& d);

// The array addresses and sizes of a dictionary, copied into a value. The
// coders' loops also store octets through uint8_t pointers, which may alias
// anything: fields read through a reference to the dictionary would be
// loaded again after every such store, while the fields of a local copy stay
// in registers. The arrays are written through it as through any pointer.
struct dict_arrays {
  dict_node* nodes;
  uint16_t* child_counts;
  uint64_t* leaves;
  uint16_t* links;
  uint32_t* link_to;
  dict_bucket* buckets;
  uint32_t size;             // dict_size, which is also the chain end
  uint32_t first_dict_code;
  uint32_t index_shift;
  uint32_t bucket_mask;
  bool line_index;
};

inline dict_arrays arrays_of(const dictionary& d) {
  return {d.nodes,       d.child_counts,    d.leaves,        d.links,       d.link_to,
          d.buckets,     d.size,            d.first_dict_code, d.index_shift, d.bucket_mask,
          d.line_index};
}

// The chained form's bucket of (parent, x), by Fibonacci hashing: the
// product's high bits depend on every bit of the key.
inline uint32_t chain_bucket_link(const dict_arrays& a, uint16_t parent, uint8_t x) {
  return a.size + 1u + (((uint32_t{parent} << 8 | x) * 0x9E3779B1u) >> a.index_shift);
}

inline uint16_t chain_find_child(const dict_arrays& a, uint16_t node, uint8_t x) {
  uint32_t c = a.links[chain_bucket_link(a, node, x)];
  while (c != a.size && (a.nodes[c].parent != node || a.nodes[c].ch != x)) c = a.links[c];
  return c == a.size ? NO_NODE : static_cast<uint16_t>(c);
}

// 2^32 divided by the golden ratio, made odd. Multiplying by an odd number is
// a bijection modulo every power of two, and the product's bits at and above
// 16, which name the bucket, depend on every key bit below them.
constexpr uint32_t KEY_MULTIPLIER = 0x9E3779B1u;

// Where the index keeps (parent, x): its home bucket, and the tag already in
// the high half of a lane. The key has at most 24 bits (16 of parent, 8 of
// x) and fewer than 16 + log2(buckets), so bits 0 .. 15 + log2(buckets) of the
// product, the tag and the bucket, are a bijection of it.
struct index_key {
  uint32_t bucket;
  uint32_t tag;  // tag << 16
};

// (parent << 8 | x) * KEY_MULTIPLIER, split so that the multiplication by x,
// known ahead, stays off the path from one search's result to the next.
inline uint32_t mixed_key(uint16_t parent, uint8_t x) {
  return uint32_t{parent} * (KEY_MULTIPLIER << 8) + uint32_t{x} * KEY_MULTIPLIER;
}

inline index_key key_of(const dict_arrays& a, uint16_t parent, uint8_t x) {
  const uint32_t h = mixed_key(parent, x);
  return {(h >> 16) & a.bucket_mask, h << 16};
}

constexpr uint32_t LANE_TAG = 0xFFFF0000u;
constexpr uint32_t LANE_CHILD = 0x0000FFFFu;
constexpr uint32_t ENTRY_LANES = (1u << BUCKET_ENTRIES) - 1;  // lane bits without the count

// bucket_match: the child whose lane in bucket b carries `tag`, or 0. At
// most one entry lane matches and an empty lane that matches gives 0; the
// count lane is compared whole, so it matches only with a low half of 0. An
// OR of the matching lanes is then the answer, without a branch.
// lanes_equal: bit i set when lane i equals v, found as well without a
// branch on each lane: where an entry sits is data the branch predictor
// cannot guess.
#if defined(__GNUC__)
// No helper takes or returns a vector: on hosts without vector registers
// (i686, armhf) that would be an ABI of its own, which the compiler warns of.
using lane_vector = uint32_t __attribute__((vector_size(16)));

// The bucket's lanes as four vectors of four, through a reference: no
// vector passes by value.
inline void load_quarters(const dict_bucket& b, lane_vector (&q)[4]) {
  for (uint32_t i = 0; i < 4; ++i) __builtin_memcpy(&q[i], b.lanes + 4 * i, sizeof q[i]);
}

inline uint32_t bucket_match(const dict_bucket& b, uint32_t tag) {
  lane_vector q[4];
  load_quarters(b, q);
  const auto& [q0, q1, q2, q3] = q;
  const lane_vector t = {tag, tag, tag, tag};
  const lane_vector m = {LANE_TAG, LANE_TAG, LANE_TAG, LANE_TAG};
  const lane_vector with_count = {LANE_TAG, LANE_TAG, LANE_TAG, ~0u};
  lane_vector r = ((q0 & reinterpret_cast<lane_vector>((q0 & m) == t)) |
                   (q1 & reinterpret_cast<lane_vector>((q1 & m) == t))) |
                  ((q2 & reinterpret_cast<lane_vector>((q2 & m) == t)) |
                   (q3 & reinterpret_cast<lane_vector>((q3 & with_count) == t)));
  r |= __builtin_shufflevector(r, r, 2, 3, 0, 1);
  r |= __builtin_shufflevector(r, r, 1, 0, 3, 2);
  return r[0] & LANE_CHILD;
}

#if defined(__SSE2__)
// Four compares packed to one octet per lane, whose top bits one
// instruction gathers.
inline uint32_t lanes_equal(const dict_bucket& b, uint32_t v) {
  const __m128i* q = reinterpret_cast<const __m128i*>(b.lanes);
  const __m128i t = _mm_set1_epi32(static_cast<int>(v));
  const __m128i low =
      _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(q), t), _mm_cmpeq_epi32(_mm_loadu_si128(q + 1), t));
  const __m128i high =
      _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(q + 2), t), _mm_cmpeq_epi32(_mm_loadu_si128(q + 3), t));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}
#else
inline uint32_t lanes_equal(const dict_bucket& b, uint32_t v) {
  lane_vector q[4];
  load_quarters(b, q);
  const auto& [q0, q1, q2, q3] = q;
  const lane_vector t = {v, v, v, v};
  const lane_vector bit = {1, 2, 4, 8};
  lane_vector r = ((reinterpret_cast<lane_vector>(q0 == t) & bit) |
                   (reinterpret_cast<lane_vector>(q1 == t) & (bit << 4))) |
                  ((reinterpret_cast<lane_vector>(q2 == t) & (bit << 8)) |
                   (reinterpret_cast<lane_vector>(q3 == t) & (bit << 12)));
  r |= __builtin_shufflevector(r, r, 2, 3, 0, 1);
  r |= __builtin_shufflevector(r, r, 1, 0, 3, 2);
  return r[0];
}
#endif
#else
inline uint32_t bucket_match(const dict_bucket& b, uint32_t tag) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < BUCKET_ENTRIES; ++i) r |= (b.lanes[i] & LANE_TAG) == tag ? b.lanes[i] : 0;
  return r & LANE_CHILD;
}

inline uint32_t lanes_equal(const dict_bucket& b, uint32_t v) {
  uint32_t bits = 0;
  for (uint32_t i = 0; i < BUCKET_LANES; ++i) bits |= uint32_t{b.lanes[i] == v} << i;
  return bits;
}
#endif

// Entries that went on from this bucket to the next.
inline uint32_t overflow_count(const dict_bucket& b) { return b.lanes[BUCKET_ENTRIES] >> 16; }

// Entry lanes in use: lanes 0 .. lanes_used(b) - 1.
inline uint32_t lanes_used(const dict_bucket& b) { return b.lanes[BUCKET_ENTRIES] & LANE_CHILD; }

inline uint16_t line_find_child(const dict_arrays& a, uint16_t node, uint8_t x) {
  const index_key k = key_of(a, node, x);
  for (uint32_t b = k.bucket;; b = (b + 1) & a.bucket_mask) {
    const uint32_t c = bucket_match(a.buckets[b], k.tag);
    if (c != 0) return static_cast<uint16_t>(c);
    if (overflow_count(a.buckets[b]) == 0) return NO_NODE;
  }
}

// The forms by name, for the coders' loops: a test of the form at every
// search costs more than a tenth of a file's coding time, so a loop is made
// for each form and chosen once per call.
enum class index_form : uint8_t { chained, line };

// A freestanding build has no idle test and never switches, so its coders
// carry the chained form's loops alone.
#ifdef ZORV_FREESTANDING
constexpr bool LINE_FORM_BUILT = false;
#else
constexpr bool LINE_FORM_BUILT = true;
#endif

inline bool uses_line_form(const dict_arrays& a) { return LINE_FORM_BUILT && a.line_index; }

// The child of node with character x, or NO_NODE.
template <index_form F>
inline uint16_t dict_find_child_in(const dict_arrays& a, uint16_t node, uint8_t x) {
  if constexpr (F == index_form::line) {
    return line_find_child(a, node, x);
  } else {
    return chain_find_child(a, node, x);
  }
}

inline uint16_t dict_find_child(const dict_arrays& a, uint16_t node, uint8_t x) {
  return uses_line_form(a) ? line_find_child(a, node, x) : chain_find_child(a, node, x);
}

inline uint16_t dict_find_child(const dictionary& d, uint16_t node, uint8_t x) {
  return dict_find_child(arrays_of(d), node, x);
}

// The steps of dict_add_string, inline: the coders add at every string end.
namespace dict_steps {

constexpr uint32_t ONE_OVERFLOW = 1u << 16;  // one in the count lane's high half

// Puts the entry in the next free lane from its home bucket on, counting it
// in each full bucket it passes. The index has room for at least 1.8 x
// dict_size entries, so a free lane is always found.
inline void line_insert(dict_arrays a, uint16_t entry, uint16_t parent, uint8_t x) {
  const index_key k = key_of(a, parent, x);
  for (uint32_t b = k.bucket;; b = (b + 1) & a.bucket_mask) {
    dict_bucket& bucket = a.buckets[b];
    const uint32_t used = lanes_used(bucket);
    if (used < BUCKET_ENTRIES) {
      bucket.lanes[used] = k.tag | entry;
      ++bucket.lanes[BUCKET_ENTRIES];
      return;
    }
    bucket.lanes[BUCKET_ENTRIES] += ONE_OVERFLOW;
  }
}

// Takes the entry's lane, found by its value from the home bucket on, out of
// its bucket (the bucket's last entry moves into it, so that the entries
// stay packed) and the entry out of the counts of the buckets it had passed.
inline void line_remove(dict_arrays a, uint16_t entry, uint16_t parent, uint8_t x) {
  const index_key k = key_of(a, parent, x);
  const uint32_t lane = k.tag | entry;
  for (uint32_t b = k.bucket;; b = (b + 1) & a.bucket_mask) {
    dict_bucket& bucket = a.buckets[b];
    const uint32_t at = lanes_equal(bucket, lane) & ENTRY_LANES;
    if (at != 0) {
      const uint32_t last = lanes_used(bucket) - 1;
      bucket.lanes[std::countr_zero(at)] = bucket.lanes[last];
      bucket.lanes[last] = 0;
      --bucket.lanes[BUCKET_ENTRIES];
      for (uint32_t p = k.bucket; p != b; p = (p + 1) & a.bucket_mask) {
        a.buckets[p].lanes[BUCKET_ENTRIES] -= ONE_OVERFLOW;
      }
      return;
    }
    if (overflow_count(bucket) == 0) return;  // not indexed: never so for a defined entry
  }
}

inline void chain_insert(dict_arrays a, uint16_t entry, uint16_t parent, uint8_t x) {
  const uint32_t head = chain_bucket_link(a, parent, x);
  const uint16_t first = a.links[head];
  a.links[entry] = first;
  a.link_to[first] = entry;  // the chain end's too: harmless
  a.links[head] = entry;
  a.link_to[entry] = head;
}

inline void chain_remove(dict_arrays a, uint16_t entry) {
  const uint16_t next = a.links[entry];
  const uint32_t to = a.link_to[entry];
  a.links[to] = next;
  a.link_to[next] = to;
}

template <index_form F>
inline void index_insert(dict_arrays a, uint16_t entry, uint16_t parent, uint8_t x) {
  if constexpr (F == index_form::line) {
    line_insert(a, entry, parent, x);
  } else {
    chain_insert(a, entry, parent, x);
  }
}

template <index_form F>
inline void index_remove(dict_arrays a, uint16_t entry, uint16_t parent, uint8_t x) {
  if constexpr (F == index_form::line) {
    line_remove(a, entry, parent, x);
  } else {
    chain_remove(a, entry);
  }
}

inline void set_leaf(dict_arrays a, uint32_t node) {
  a.leaves[node / 64] |= uint64_t{1} << (node % 64);
}

inline void clear_leaf(dict_arrays a, uint32_t node) {
  a.leaves[node / 64] &= ~(uint64_t{1} << (node % 64));
}

// Sets the node's bit when it has no children left, without a branch: the
// outcome follows the data and would be mispredicted often. A node with
// children has its bit clear already (the entry that made it a parent
// cleared it), so the bit is only ever set here.
inline void mark_leaf(dict_arrays a, uint32_t node) {
  a.leaves[node / 64] |= uint64_t{a.child_counts[node] == 0} << (node % 64);
}

// The first leaf in [from, to), or `to` when there is none.
inline uint32_t first_leaf_in(const uint64_t* leaves, uint32_t from, uint32_t to) {
  if (from >= to) return to;
  uint32_t w = from / 64;
  uint64_t bits = leaves[w] & (~uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w * 64 >= to) return to;
    bits = leaves[w];
  }
  const uint32_t slot = w * 64 + static_cast<uint32_t>(std::countr_zero(bits));
  return slot < to ? slot : to;
}

// The first childless entry after `from`, in circular order (after the last
// entry the scan goes on at first_dict_code). A well-formed dictionary always
// has one besides `from`: no chain is longer than 249 entries and there are
// at least 253. Links that only a damaged stream makes can leave none; the
// slot after `from` is taken then, and marked, since the free slot's bit is
// always set.
inline uint16_t find_leaf(const dict_arrays& a, uint32_t from) {
  uint32_t slot = first_leaf_in(a.leaves, from + 1, a.size);
  if (slot == a.size) {
    slot = first_leaf_in(a.leaves, a.first_dict_code, from + 1);
    if (slot == from + 1) {
      slot = from + 1 < a.size ? from + 1 : a.first_dict_code;
      set_leaf(a, slot);
    }
  }
  return static_cast<uint16_t>(slot);
}

// Takes a reclaimed entry out of the index and out of its parent's count.
template <index_form F>
inline void unlink_entry(dict_arrays a, uint16_t entry) {
  const dict_node n = a.nodes[entry];
  const uint16_t parent = n.parent;
  if (parent == NO_NODE) return;
  index_remove<F>(a, entry, parent, n.ch);
  --a.child_counts[parent];
  mark_leaf(a, parent);
}

}  // namespace dict_steps

// Creates the entry parent + x at free_slot and moves free_slot on,
// reclaiming a leaf once the dictionary is full. Returns the new entry.
// REQUIRES: parent has no child with x; a == arrays_of(dict) (a loop that
// adds often keeps that copy in registers).
template <index_form F>
inline uint16_t dict_add_string_in(dictionary& dict, const dict_arrays& a, uint16_t parent, uint8_t x) {
  using namespace dict_steps;
  const uint16_t e = dict.free_slot;
  a.nodes[e] = {parent, x};
  a.child_counts[e] = 0;
  index_insert<F>(a, e, parent, x);
  ++a.child_counts[parent];
  // e's bit is set already: it is the free slot.
  clear_leaf(a, parent);
  uint16_t next;
  if (!dict.dict_full && e + 1u < a.size) {
    next = static_cast<uint16_t>(e + 1);
  } else {
    dict.dict_full = true;
    next = find_leaf(a, e);
    unlink_entry<F>(a, next);
  }
  a.nodes[next].parent = NO_NODE;
  dict.free_slot = next;
  return e;
}

inline uint16_t dict_add_string(dictionary& dict, const dict_arrays& a, uint16_t parent, uint8_t x) {
  return uses_line_form(a) ? dict_add_string_in<index_form::line>(dict, a, parent, x)
                      : dict_add_string_in<index_form::chained>(dict, a, parent, x);
}

inline uint16_t dict_add_string(dictionary& d, uint16_t parent, uint8_t x) {
  return dict_add_string(d, arrays_of(d), parent, x);
}

}  // namespace zorv
