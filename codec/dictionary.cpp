#include "codec/dictionary.h"

#include <new>

namespace zorv {

bool dict_create(dictionary& d, const codec_params& p) {
  uint32_t bits = 1;
  while ((1u << bits) < 2u * p.dict_size) ++bits;
  d.nodes.reset(new (std::nothrow) dict_node[p.dict_size + 1u]);
  d.links.reset(new (std::nothrow) uint16_t[p.dict_size + 1u + (size_t{1} << bits)]);
  d.link_to.reset(new (std::nothrow) uint32_t[p.dict_size + 1u]);
  d.leaves.reset(new (std::nothrow) uint64_t[(p.dict_size + 63) / 64]);
  if (!d.nodes || !d.links || !d.link_to || !d.leaves) return false;
  d.index_shift = 32 - bits;
  d.size = p.dict_size;
  d.first_dict_code = p.first_dict_code;
  d.alphabet_size = p.alphabet_size;
  dict_init(d);
  return true;
}

void dict_init(dictionary& d) {
  dict_node* n = d.nodes.get();
  for (uint32_t i = 0; i <= d.size; ++i) n[i] = {NO_NODE, 0, 0};
  for (uint32_t x = 0; x < d.alphabet_size; ++x) n[3 + x].ch = static_cast<uint8_t>(x);
  const uint32_t link_count = d.size + 1u + (1u << (32 - d.index_shift));
  for (uint32_t i = 0; i < link_count; ++i) d.links[i] = d.size;
  for (uint32_t w = 0; w < (d.size + 63u) / 64; ++w) d.leaves[w] = ~uint64_t{0};
  d.free_slot = d.first_dict_code;
  d.dict_full = false;
}

// The arrays and sizes of a dictionary, copied into values: stores into the
// arrays then cannot make the compiler load them again.
struct dict_parts {
  dict_node* nodes;
  uint16_t* links;
  uint32_t* link_to;
  uint64_t* leaves;
  uint32_t size;
  uint32_t first_dict_code;
  uint32_t index_shift;
};

static void index_insert(const dict_parts& d, uint16_t entry, uint16_t parent, uint8_t x) {
  const uint32_t head = bucket_link(static_cast<uint16_t>(d.size), d.index_shift, parent, x);
  const uint16_t first = d.links[head];
  d.links[entry] = first;
  d.link_to[first] = entry;  // the chain end's too: harmless
  d.links[head] = entry;
  d.link_to[entry] = head;
}

static void index_remove(const dict_parts& d, uint16_t entry) {
  const uint16_t next = d.links[entry];
  const uint32_t to = d.link_to[entry];
  d.links[to] = next;
  d.link_to[next] = to;
}

static void set_leaf(const dict_parts& d, uint32_t node) {
  d.leaves[node / 64] |= uint64_t{1} << (node % 64);
}

static void clear_leaf(const dict_parts& d, uint32_t node) {
  d.leaves[node / 64] &= ~(uint64_t{1} << (node % 64));
}

// Sets the node's bit to whether it has no children, without a branch: the
// outcome follows the data and would be mispredicted often.
static void mark_leaf(const dict_parts& d, uint32_t node) {
  const uint64_t bit = uint64_t{1} << (node % 64);
  const uint64_t is_leaf = d.nodes[node].child_count == 0;
  d.leaves[node / 64] = (d.leaves[node / 64] & ~bit) | (bit & (0 - is_leaf));
}

// The first leaf in [from, to), or `to` when there is none.
static uint32_t first_leaf_in(const uint64_t* leaves, uint32_t from, uint32_t to) {
  if (from >= to) return to;
  uint32_t w = from / 64;
  uint64_t bits = leaves[w] & (~uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w * 64 >= to) return to;
    bits = leaves[w];
  }
  const uint32_t slot = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
  return slot < to ? slot : to;
}

// The first childless entry after `from`, in circular order (after the last
// entry the scan goes on at first_dict_code). A well-formed dictionary always
// has one besides `from`: no chain is longer than 249 entries and there are
// at least 253. Links that only a damaged stream makes can leave none; the
// slot after `from` is taken then.
static uint16_t find_leaf(const dict_parts& d, uint32_t from) {
  uint32_t slot = first_leaf_in(d.leaves, from + 1, d.size);
  if (slot == d.size) {
    slot = first_leaf_in(d.leaves, d.first_dict_code, from + 1);
    if (slot == from + 1) slot = from + 1 < d.size ? from + 1 : d.first_dict_code;
  }
  return static_cast<uint16_t>(slot);
}

// Takes a reclaimed entry out of the index and out of its parent's count.
static void unlink_entry(const dict_parts& d, uint16_t entry) {
  const uint16_t parent = d.nodes[entry].parent;
  if (parent == NO_NODE) return;
  index_remove(d, entry);
  --d.nodes[parent].child_count;
  mark_leaf(d, parent);
}

uint16_t dict_add_string(dictionary& dict, uint16_t parent, uint8_t x) {
  const dict_parts d{dict.nodes.get(), dict.links.get(),      dict.link_to.get(), dict.leaves.get(),
                     dict.size,        dict.first_dict_code, dict.index_shift};
  const uint16_t e = dict.free_slot;
  d.nodes[e] = {parent, 0, x};
  index_insert(d, e, parent, x);
  ++d.nodes[parent].child_count;
  set_leaf(d, e);
  clear_leaf(d, parent);  // after e's: parent may be e itself in a damaged stream
  uint16_t next;
  if (!dict.dict_full && e + 1u < d.size) {
    next = static_cast<uint16_t>(e + 1);
  } else {
    dict.dict_full = true;
    next = find_leaf(d, e);
    unlink_entry(d, next);
  }
  d.nodes[next].parent = NO_NODE;
  dict.free_slot = next;
  return e;
}

}  // namespace zorv
