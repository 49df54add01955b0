// The reference dictionary store: each node's children in a singly linked
// list sorted by character, a search that returns where the new child goes,
// and a reclaim that scans the slots one by one. It is the plain store that
// the indexed one in codec/dictionary.h must agree with, slot for slot: the
// same strings in the same slots, the same free_slot and dict_full after
// every operation.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "codec/dictionary.h"
#include "codec/params.h"

namespace zorv::reference {

struct list_node {
  uint8_t ch;             // character this node appends to its parent's string
  uint16_t parent;        // NO_NODE for characters, controls and undefined entries
  uint16_t next_sibling;  // next child of the same parent, larger ch; NO_NODE at the end
  uint16_t first_child;   // child with the smallest ch; NO_NODE when childless
};

struct list_dictionary {
  std::unique_ptr<list_node[]> nodes;  // dict_size nodes, indexed by codeword
  uint16_t size = 0;                   // dict_size
  uint16_t first_dict_code = 0;        // first entry slot
  uint16_t alphabet_size = 0;
  uint16_t free_slot = 0;              // entry the next list_add_string fills; always undefined
  bool dict_full = false;              // latched once free_slot first ran past the last node
};

// What list_find_child found: stop is the child with ch == x when found, else
// the first larger child or NO_NODE; pred is the child before stop, or the
// searched node itself when stop is (or would be) the first child.
struct list_search {
  uint16_t stop;
  uint16_t pred;
  bool found;
};

inline void list_init(list_dictionary& d) {
  list_node* n = d.nodes.get();
  for (uint32_t i = 0; i < d.size; ++i) n[i] = {0, NO_NODE, NO_NODE, NO_NODE};
  for (uint32_t x = 0; x < d.alphabet_size; ++x) n[3 + x].ch = static_cast<uint8_t>(x);
  d.free_slot = d.first_dict_code;
  d.dict_full = false;
}

// Allocates the node array and initialises it. False when memory is short.
inline bool list_create(list_dictionary& d, const codec_params& p) {
  d.nodes.reset(new (std::nothrow) list_node[p.dict_size]);
  if (!d.nodes) return false;
  d.size = p.dict_size;
  d.first_dict_code = p.first_dict_code;
  d.alphabet_size = p.alphabet_size;
  list_init(d);
  return true;
}

inline list_search list_find_child(const list_dictionary& d, uint16_t node, uint8_t x) {
  const list_node* n = d.nodes.get();
  uint16_t pred = node;
  uint16_t stop = n[node].first_child;
  while (stop != NO_NODE && n[stop].ch < x) {
    pred = stop;
    stop = n[stop].next_sibling;
  }
  return {stop, pred, stop != NO_NODE && n[stop].ch == x};
}

namespace list_detail {

// Next slot in circular order over the entries. 32-bit so that the last
// possible slot, 65534, does not wrap to the control nodes.
inline uint16_t next_slot(const list_dictionary& d, uint32_t slot) {
  ++slot;
  return static_cast<uint16_t>(slot > d.size - 1u ? d.first_dict_code : slot);
}

// Takes `entry` out of its parent's child list. Tolerates an entry that is not
// in the list, which only a damaged stream can bring about.
inline void unlink_child(list_dictionary& d, uint16_t entry) {
  list_node* n = d.nodes.get();
  const uint16_t q = n[entry].parent;
  if (q == NO_NODE) return;
  if (n[q].first_child == entry) {
    n[q].first_child = n[entry].next_sibling;
    return;
  }
  for (uint16_t c = n[q].first_child; c != NO_NODE; c = n[c].next_sibling) {
    if (n[c].next_sibling == entry) {
      n[c].next_sibling = n[entry].next_sibling;
      return;
    }
  }
}

// The first childless entry after `from`, in circular order. The scan is
// bounded so that links a damaged stream made cannot keep it going, and then
// takes the slot after `from`.
inline uint16_t find_leaf(const list_dictionary& d, uint16_t from) {
  const list_node* n = d.nodes.get();
  uint16_t slot = from;
  for (uint32_t left = d.size; left != 0; --left) {
    slot = next_slot(d, slot);
    if (n[slot].first_child == NO_NODE) return slot;
  }
  return next_slot(d, from);
}

}  // namespace list_detail

// Creates the entry parent + x at free_slot, linked between pred and stop,
// and moves free_slot on, reclaiming a leaf once the dictionary is full.
// REQUIRES: (stop, pred) from a list_find_child(parent, x) that did not find
// x, with no change to the dictionary since. Returns the new entry.
inline uint16_t list_add_string(list_dictionary& d, uint16_t parent, uint8_t x, uint16_t stop,
                                uint16_t pred) {
  list_node* n = d.nodes.get();
  const uint16_t e = d.free_slot;
  n[e] = {x, parent, stop, NO_NODE};
  if (pred == parent) {
    n[parent].first_child = e;
  } else {
    n[pred].next_sibling = e;
  }
  if (!d.dict_full) {
    if (e + 1u > d.size - 1u) {
      d.dict_full = true;
    } else {
      d.free_slot = static_cast<uint16_t>(e + 1);
    }
  }
  if (d.dict_full) {
    d.free_slot = list_detail::find_leaf(d, e);
    list_detail::unlink_child(d, d.free_slot);
  }
  n[d.free_slot].parent = NO_NODE;
  return e;
}

}  // namespace zorv::reference
