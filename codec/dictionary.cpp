#include "codec/dictionary.h"

#include <new>

namespace zorv {

bool dict_create(dictionary& d, const codec_params& p) {
  d.nodes.reset(new (std::nothrow) dict_node[p.dict_size]);
  if (!d.nodes) return false;
  d.size = p.dict_size;
  d.first_dict_code = p.first_dict_code;
  d.alphabet_size = p.alphabet_size;
  dict_init(d);
  return true;
}

void dict_init(dictionary& d) {
  dict_node* n = d.nodes.get();
  for (uint32_t i = 0; i < d.size; ++i) n[i] = {0, NO_NODE, NO_NODE, NO_NODE};
  for (uint32_t x = 0; x < d.alphabet_size; ++x) n[3 + x].ch = static_cast<uint8_t>(x);
  d.free_slot = d.first_dict_code;
  d.dict_full = false;
}

// Next slot in circular order over the entries. 32-bit so that the last
// possible slot, 65534, does not wrap to the control nodes.
static uint16_t next_slot(const dictionary& d, uint32_t slot) {
  ++slot;
  return static_cast<uint16_t>(slot > d.size - 1u ? d.first_dict_code : slot);
}

// Takes `entry` out of its parent's child list. Tolerates an entry that is not
// in the list, which only a damaged stream can bring about.
static void unlink_child(dictionary& d, uint16_t entry) {
  dict_node* n = d.nodes.get();
  uint16_t q = n[entry].parent;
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

// The first childless entry after `from`, in circular order. A well-formed
// dictionary always has one (no chain is longer than 249 entries, there are at
// least 253); the scan is bounded so that links a damaged stream made cannot
// keep it going, and then takes the slot after `from`.
static uint16_t find_leaf(const dictionary& d, uint16_t from) {
  const dict_node* n = d.nodes.get();
  uint16_t slot = from;
  for (uint32_t left = d.size; left != 0; --left) {
    slot = next_slot(d, slot);
    if (n[slot].first_child == NO_NODE) return slot;
  }
  return next_slot(d, from);
}

uint16_t dict_add_string(dictionary& d, uint16_t parent, uint8_t x, uint16_t stop, uint16_t pred) {
  dict_node* n = d.nodes.get();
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
    d.free_slot = find_leaf(d, e);
    unlink_child(d, d.free_slot);
  }
  n[d.free_slot].parent = NO_NODE;
  return e;
}

}  // namespace zorv
