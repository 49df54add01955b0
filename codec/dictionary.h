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
// store keeps no child lists: a hash index on (parent, character), chained
// through the nodes, answers a search in about one probe, a child count per
// node says when it stops being a leaf, and a bitmap of the leaves finds the
// next one to reclaim 64 slots at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/params.h"

namespace zorv {

// Node references are indices; dict_size <= 65535 leaves 0xFFFF free for "none".
constexpr uint16_t NO_NODE = 0xFFFF;

struct dict_node {
  uint16_t parent;       // NO_NODE for characters, controls and undefined entries
  uint16_t child_count;  // entries whose parent this is; 0 makes an entry reclaimable
  uint8_t ch;            // character this node appends to its parent's string
};

struct dictionary {
  std::unique_ptr<dict_node[]> nodes;  // dict_size nodes by codeword, then the chain end
  // The index's links: links[i] for i <= dict_size is the entry after node i
  // in its bucket's chain, links[dict_size + 1 + b] the first entry of bucket
  // b of hash(parent, ch). Chains end at node dict_size, a spare node, so
  // that unlinking needs no test for either end.
  std::unique_ptr<uint16_t[]> links;
  std::unique_ptr<uint32_t[]> link_to;  // per node: the link that points at it while indexed
  std::unique_ptr<uint64_t[]> leaves;  // bit i set: node i has no children (kept for the entries)
  uint32_t index_shift = 0;            // 32 - log2(buckets); buckets: a power of two >= 2 x dict_size
  uint16_t size = 0;                   // dict_size
  uint16_t first_dict_code = 0;        // first entry slot
  uint16_t alphabet_size = 0;
  uint16_t free_slot = 0;              // entry the next dict_add_string fills; always undefined
  bool dict_full = false;              // latched once free_slot first ran past the last node
};

// Allocates the nodes and the index and initialises them. False when memory is short.
bool dict_create(dictionary& d, const codec_params& p);

void dict_init(dictionary& d);

// The parts of a dictionary a search reads, as values: a loop that also
// writes octets can keep them in registers.
struct dict_view {
  const dict_node* nodes;
  const uint16_t* links;
  uint32_t index_shift;
  uint16_t chain_end;  // dict_size
};

inline dict_view dict_view_of(const dictionary& d) {
  return {d.nodes.get(), d.links.get(), d.index_shift, d.size};
}

inline uint32_t dict_hash(uint32_t index_shift, uint16_t parent, uint8_t x) {
  return ((uint32_t{parent} << 8 | x) * 0x9E3779B1u) >> index_shift;
}

// The link heading the bucket of (parent, x).
inline uint32_t bucket_link(uint16_t chain_end, uint32_t index_shift, uint16_t parent, uint8_t x) {
  return chain_end + 1u + dict_hash(index_shift, parent, x);
}

// The child of node with character x, or NO_NODE.
inline uint16_t dict_find_child(dict_view d, uint16_t node, uint8_t x) {
  uint16_t c = d.links[bucket_link(d.chain_end, d.index_shift, node, x)];
  while (c != d.chain_end && (d.nodes[c].parent != node || d.nodes[c].ch != x)) c = d.links[c];
  return c == d.chain_end ? NO_NODE : c;
}

inline uint16_t dict_find_child(const dictionary& d, uint16_t node, uint8_t x) {
  return dict_find_child(dict_view_of(d), node, x);
}

// Creates the entry parent + x at free_slot and moves free_slot on,
// reclaiming a leaf once the dictionary is full. Returns the new entry.
// REQUIRES: parent has no child with x.
uint16_t dict_add_string(dictionary& d, uint16_t parent, uint8_t x);

}  // namespace zorv
