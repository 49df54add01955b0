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
// nodes, child counts), then the index, whose buckets start on a 64-octet
// line. The block is only aligned for uint64_t, so the layout keeps room to
// move the index up to the next line.
struct dict_layout {
  size_t nodes_at;
  size_t counts_at;
  size_t buckets_from;  // the index starts at the first line boundary from here
  size_t total;
  uint32_t buckets;     // a power of two >= dict_size / 8
};

constexpr size_t LINE = 64;

static dict_layout layout_of(const codec_params& p) {
  dict_layout l{};
  l.buckets = 1;
  while (l.buckets * 8u < p.dict_size) l.buckets *= 2;
  l.nodes_at = aligned<dict_node>(sizeof(uint64_t) * ((p.dict_size + 63) / 64));
  l.counts_at = aligned<uint16_t>(l.nodes_at + sizeof(dict_node) * p.dict_size);
  l.buckets_from = aligned<uint64_t>(l.counts_at + sizeof(uint16_t) * p.dict_size);
  l.total = l.buckets_from + (LINE - alignof(uint64_t)) + sizeof(dict_bucket) * l.buckets;
  return l;
}

size_t dict_memory_size(const codec_params& p) { return layout_of(p).total; }

void dict_place(dictionary& d, const codec_params& p, std::byte* memory) {
  const dict_layout l = layout_of(p);
  d.memory = memory;
  d.memory_size = l.total;
  d.last_call = 0;
  d.leaves = new (memory) uint64_t[(p.dict_size + 63) / 64];
  d.nodes = new (memory + l.nodes_at) dict_node[p.dict_size];
  d.child_counts = new (memory + l.counts_at) uint16_t[p.dict_size];
  const uintptr_t from = reinterpret_cast<uintptr_t>(memory + l.buckets_from);
  const size_t skip = (LINE - from % LINE) % LINE;
  d.buckets = new (memory + l.buckets_from + skip) dict_bucket[l.buckets];
  d.bucket_mask = l.buckets - 1;
  d.size = p.dict_size;
  d.first_dict_code = p.first_dict_code;
  d.alphabet_size = p.alphabet_size;
  dict_init(d);
}

#ifdef ZORV_FREESTANDING
void dict_warm_up(dictionary&) {}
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
#endif

void dict_init(dictionary& d) {
  dict_node* n = d.nodes;
  for (uint32_t i = 0; i < d.size; ++i) {
    n[i] = {NO_NODE, 0};
    d.child_counts[i] = 0;
  }
  for (uint32_t x = 0; x < d.alphabet_size; ++x) n[3 + x].ch = static_cast<uint8_t>(x);
  for (uint32_t b = 0; b <= d.bucket_mask; ++b) d.buckets[b] = dict_bucket{};
  for (uint32_t w = 0; w < (d.size + 63u) / 64; ++w) d.leaves[w] = ~uint64_t{0};
  d.free_slot = d.first_dict_code;
  d.dict_full = false;
}

}  // namespace zorv
