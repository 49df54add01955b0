#include "codec/dictionary.h"

#include <cstdint>
#include <new>

namespace zorv {

// Rounds n up to a multiple of the alignment of T, so that each array carved
// from the allocation starts aligned for its type.
template <typename T>
static size_t aligned(size_t n) {
  return (n + alignof(T) - 1) / alignof(T) * alignof(T);
}

// Where each array starts in the block: the widest alignment first (leaves,
// nodes, child counts), then the index region, which holds either form: the
// chained one's back-links and links, or the line one's buckets from the
// first 64-octet line boundary on. The block is only aligned for uint64_t,
// so the region keeps room to move the buckets up to the next line.
struct dict_layout {
  size_t nodes_at;
  size_t counts_at;
  size_t index_at;     // link_to here, links after it; the buckets from the next line boundary
  size_t links_at;
  size_t total;
  uint32_t chain_bits;  // log2 of the chained form's buckets: a power of two >= 2 x dict_size
  uint32_t buckets;     // the line form's: a power of two >= dict_size / 8
};

constexpr size_t LINE = 64;

static dict_layout layout_of(const codec_params& p) {
  dict_layout l{};
  l.buckets = 1;
  while (l.buckets * 8u < p.dict_size) l.buckets *= 2;
  l.nodes_at = aligned<dict_node>(sizeof(uint64_t) * ((p.dict_size + 63) / 64));
  l.counts_at = aligned<uint16_t>(l.nodes_at + sizeof(dict_node) * p.dict_size);
  l.chain_bits = 1;
  while ((1u << l.chain_bits) < 2u * p.dict_size) ++l.chain_bits;
  l.index_at = aligned<uint64_t>(l.counts_at + sizeof(uint16_t) * p.dict_size);
  const size_t ends = p.dict_size + 1u;  // the entries' links and the chain end's
  l.links_at = l.index_at + sizeof(uint32_t) * ends;
  const size_t chained = l.links_at + sizeof(uint16_t) * (ends + (size_t{1} << l.chain_bits));
  const size_t line = l.index_at + (LINE - alignof(uint64_t)) + sizeof(dict_bucket) * l.buckets;
  l.total = chained > line ? chained : line;
  return l;
}

size_t dict_memory_size(const codec_params& p) { return layout_of(p).total; }

void dict_place(dictionary& d, const codec_params& p, std::byte* memory) {
  const dict_layout l = layout_of(p);
  d.memory = memory;
  d.memory_size = static_cast<uint32_t>(l.total);
  d.last_call = 0;
  d.leaves = new (memory) uint64_t[(p.dict_size + 63) / 64];
  d.nodes = new (memory + l.nodes_at) dict_node[p.dict_size];
  d.child_counts = new (memory + l.counts_at) uint16_t[p.dict_size];
  d.link_to = reinterpret_cast<uint32_t*>(memory + l.index_at);
  d.links = reinterpret_cast<uint16_t*>(memory + l.links_at);
  d.index_shift = 32 - l.chain_bits;
  const uintptr_t from = reinterpret_cast<uintptr_t>(memory + l.index_at);
  d.buckets = reinterpret_cast<dict_bucket*>(memory + l.index_at + (LINE - from % LINE) % LINE);
  d.bucket_mask = l.buckets - 1;
  d.line_index = false;
  d.size = p.dict_size;
  d.first_dict_code = p.first_dict_code;
  d.alphabet_size = p.alphabet_size;
  dict_init(d);
}

#ifdef ZORV_FREESTANDING
void dict_warm_up(dictionary&) {}
void dict_use_line_index_when_idle(dictionary&) {}
#else
// Calls on other streams after which a stream's arrays are taken to be out
// of the cache: a few times what a core's second-level cache holds of them.
constexpr uint64_t COLD_AFTER = 16;
// Larger arrays are not fetched whole: the burst would cost more than the
// misses it saves on a short push.
constexpr size_t WARM_UP_MAX = 72 * 1024;

// Calls on any stream made by this thread.
static thread_local uint64_t calls_on_thread = 0;

void dict_warm_up(dictionary& d) {
  const uint64_t now = ++calls_on_thread;
  if (now - d.last_call > COLD_AFTER && d.memory_size <= WARM_UP_MAX) {
    for (size_t at = 0; at < d.memory_size; at += 64) __builtin_prefetch(d.memory + at);
  }
  d.last_call = now;
}

void dict_use_line_index_when_idle(dictionary& d) {
  if (calls_on_thread - d.last_call > COLD_AFTER) dict_use_line_index(d);
}
#endif

// Both forms live in the same octets, so each is made by plain stores into
// them when it comes into use.
static void clear_index(dictionary& d) {
  if (d.line_index) {
    for (uint32_t b = 0; b <= d.bucket_mask; ++b) d.buckets[b] = dict_bucket{};
  } else {
    const uint32_t link_count = d.size + 1u + (1u << (32 - d.index_shift));
    for (uint32_t i = 0; i < link_count; ++i) d.links[i] = d.size;
  }
}

void dict_use_line_index(dictionary& d) {
  if (!LINE_FORM_BUILT || d.line_index) return;
  d.line_index = true;
  clear_index(d);
  const dict_arrays a = arrays_of(d);
  for (uint32_t e = d.first_dict_code; e < d.size; ++e) {
    const dict_node n = d.nodes[e];
    if (n.parent != NO_NODE) dict_steps::line_insert(a, static_cast<uint16_t>(e), n.parent, n.ch);
  }
}

void dict_init(dictionary& d) {
  dict_node* n = d.nodes;
  for (uint32_t i = 0; i < d.size; ++i) {
    n[i] = {NO_NODE, 0};
    d.child_counts[i] = 0;
  }
  for (uint32_t x = 0; x < d.alphabet_size; ++x) n[3 + x].ch = static_cast<uint8_t>(x);
  clear_index(d);
  for (uint32_t w = 0; w < (d.size + 63u) / 64; ++w) d.leaves[w] = ~uint64_t{0};
  d.free_slot = d.first_dict_code;
  d.dict_full = false;
}

}  // namespace zorv
