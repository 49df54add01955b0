// The dictionary store: a node per codeword, children in sorted sibling lists.
//
// Nodes 0..2 are the control codewords, nodes 3 .. alphabet_size + 2 the
// single characters, the rest the entries. Encoder and decoder apply the same
// operations in the same order, so their node arrays stay identical.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/params.h"

namespace zorv {

// Node references are indices; dict_size <= 65535 leaves 0xFFFF free for "none".
constexpr uint16_t NO_NODE = 0xFFFF;

struct dict_node {
  uint8_t ch;             // character this node appends to its parent's string
  uint16_t parent;        // NO_NODE for characters, controls and undefined entries
  uint16_t next_sibling;  // next child of the same parent, larger ch; NO_NODE at the end
  uint16_t first_child;   // child with the smallest ch; NO_NODE when childless
};

struct dictionary {
  std::unique_ptr<dict_node[]> nodes;  // dict_size nodes, indexed by codeword
  uint16_t size = 0;                   // dict_size
  uint16_t first_dict_code = 0;        // first entry slot
  uint16_t alphabet_size = 0;
  uint16_t free_slot = 0;              // entry the next dict_add_string fills; always undefined
  bool dict_full = false;              // latched once free_slot first ran past the last node
};

// What dict_find_child found: stop is the child with ch == x when found, else
// the first larger child or NO_NODE; pred is the child before stop, or the
// searched node itself when stop is (or would be) the first child.
struct child_search {
  uint16_t stop;
  uint16_t pred;
  bool found;
};

// Allocates the node array and initialises it. False when memory is short.
bool dict_create(dictionary& d, const codec_params& p);

void dict_init(dictionary& d);

inline child_search dict_find_child(const dictionary& d, uint16_t node, uint8_t x) {
  const dict_node* n = d.nodes.get();
  uint16_t pred = node;
  uint16_t stop = n[node].first_child;
  while (stop != NO_NODE && n[stop].ch < x) {
    pred = stop;
    stop = n[stop].next_sibling;
  }
  return {stop, pred, stop != NO_NODE && n[stop].ch == x};
}

// Creates the entry parent + x at free_slot, linked between pred and stop,
// and moves free_slot on, reclaiming a leaf once the dictionary is full.
// REQUIRES: (stop, pred) from a dict_find_child(parent, x) that did not find
// x, with no change to the dictionary since. Returns the new entry.
uint16_t dict_add_string(dictionary& d, uint16_t parent, uint8_t x, uint16_t stop, uint16_t pred);

}  // namespace zorv
