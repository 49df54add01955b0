// The parameters' derived values and the dictionary store: initial state,
// filling, the full latch, leaf reclaim in circular order and the removal of
// reclaimed entries, for the indexed store and for the sorted-list reference
// store alike; the reference's sorted child lists and search results; and a
// long seeded run of the same operations through both stores, compared after
// every one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/dictionary.h"
#include "codec/params.h"
#include "codec/stream.h"
#include "support/dict_memory.h"
#include "support/stream_run.h"
#include "support/list_dictionary.h"

namespace zorv {
namespace {

using reference::list_add_string;
using reference::list_create;
using reference::list_dictionary;
using reference::list_find_child;
using reference::list_init;
using reference::list_search;

codec_params params_for(uint16_t dict_size, uint16_t char_bits = 8, uint16_t max_string_len = 32) {
  return derive_params(zorv_test::make_params(dict_size, max_string_len, char_bits));
}

// The two stores behind one set of calls, so that the tests of filling and
// reclaiming run against both. add() searches first, as the coders do, and
// expects the search to fail.
struct indexed_store {
  codec_params p;
  std::vector<uint64_t> memory;
  dictionary d;
  explicit indexed_store(uint16_t dict_size, uint16_t char_bits = 8)
      : p(params_for(dict_size, char_bits)) {
    zorv_test::place_dictionary(d, p, memory);
  }
  uint16_t add(uint16_t parent, uint8_t x) {
    EXPECT_EQ(dict_find_child(d, parent, x), NO_NODE)
        << "entry " << parent << "+" << int{x} << " already exists";
    return dict_add_string(d, parent, x);
  }
  bool has(uint16_t parent, uint8_t x) const { return dict_find_child(d, parent, x) != NO_NODE; }
  bool childless(uint16_t node) const { return d.child_counts[node] == 0; }
  uint16_t parent_of(uint16_t node) const { return d.nodes[node].parent; }
  uint16_t free_slot() const { return d.free_slot; }
  bool full() const { return d.dict_full; }
  uint16_t size() const { return d.size; }
};

struct list_store {
  codec_params p;
  list_dictionary d;
  explicit list_store(uint16_t dict_size, uint16_t char_bits = 8)
      : p(params_for(dict_size, char_bits)) {
    EXPECT_TRUE(list_create(d, p));
  }
  uint16_t add(uint16_t parent, uint8_t x) {
    const list_search s = list_find_child(d, parent, x);
    EXPECT_FALSE(s.found) << "entry " << parent << "+" << int{x} << " already exists";
    return list_add_string(d, parent, x, s.stop, s.pred);
  }
  bool has(uint16_t parent, uint8_t x) const { return list_find_child(d, parent, x).found; }
  bool childless(uint16_t node) const { return d.nodes[node].first_child == NO_NODE; }
  uint16_t parent_of(uint16_t node) const { return d.nodes[node].parent; }
  uint16_t free_slot() const { return d.free_slot; }
  bool full() const { return d.dict_full; }
  uint16_t size() const { return d.size; }
};

// A leaf entry for key k under a character node; distinct keys give distinct
// entries for every k below 65536.
template <class Store>
uint16_t add_leaf(Store& s, uint32_t k) {
  return s.add(char_node(static_cast<uint8_t>(k & 0xFF)), static_cast<uint8_t>(k >> 8));
}

template <class Store>
bool has_leaf(const Store& s, uint32_t k) {
  return s.has(char_node(static_cast<uint8_t>(k & 0xFF)), static_cast<uint8_t>(k >> 8));
}

// Fills every slot up to (not including) `last` with leaves under the
// character nodes, on a character no other test entry uses.
template <class Store>
void fill_until(Store& s, uint16_t last, uint8_t x = 0xF0) {
  for (uint32_t k = 0; s.free_slot() != last; ++k) {
    s.add(char_node(static_cast<uint8_t>(k)), x);
    ASSERT_FALSE(s.full()) << "free slot " << s.free_slot();
  }
}

TEST(Params, MaxCodeBitsIsTheSmallestWidthOfAtLeastNineThatCoversTheDictionary) {
  const struct {
    uint32_t dict_size;
    uint16_t width;
  } rows[] = {{512, 9},    {513, 10},   {1024, 10},  {2048, 11},
              {2049, 12},  {32768, 15}, {32769, 16}, {65535, 16}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dict_size);
    EXPECT_EQ(max_code_bits_for(row.dict_size), row.width);
    EXPECT_EQ(params_for(static_cast<uint16_t>(row.dict_size)).max_code_bits, row.width);
  }
}

TEST(Params, DefaultsDeriveTheEightBitValues) {
  const codec_params p = derive_params(zorv::params{});
  EXPECT_EQ(p.dict_size, 2048);
  EXPECT_EQ(p.max_string_len, 32);
  EXPECT_EQ(p.char_bits, 8);
  EXPECT_EQ(p.alphabet_size, 256);
  EXPECT_EQ(p.first_dict_code, 259);
  EXPECT_EQ(p.max_code_bits, 11);
  EXPECT_EQ(p.start_code_bits, 9);
  const code_width w = start_width(p);
  EXPECT_EQ(w.code_bits, 9u);
  EXPECT_EQ(w.step_threshold, 512u);
  EXPECT_EQ(char_node(0x41), 68);
}

TEST(Params, SevenBitCharacters) {
  const codec_params p = params_for(2048, 7);
  EXPECT_EQ(p.alphabet_size, 128);
  EXPECT_EQ(p.first_dict_code, 131);
  EXPECT_EQ(p.start_code_bits, 8);
  const code_width w = start_width(p);
  EXPECT_EQ(w.code_bits, 8u);
  EXPECT_EQ(w.step_threshold, 256u);
  EXPECT_EQ(w.step_threshold, 1u << w.code_bits);
}

TEST(Dictionary, InitLeavesEveryNodeUndefinedChildlessAndTheIndexEmpty) {
  indexed_store s(2048);
  dictionary& d = s.d;
  EXPECT_EQ(d.free_slot, 259);
  EXPECT_FALSE(d.dict_full);
  // Use it, then initialise again: the same starting state must come back,
  // and nothing made before must still be found.
  const uint16_t ab = s.add(char_node('a'), 'b');
  s.add(ab, 'c');
  for (uint32_t k = 0; k < 300; ++k) add_leaf(s, k);
  dict_init(d);
  EXPECT_EQ(d.free_slot, 259);
  EXPECT_FALSE(d.dict_full);
  for (uint32_t i = 0; i < d.size; ++i) {
    ASSERT_EQ(d.nodes[i].parent, NO_NODE) << "node " << i;
    ASSERT_EQ(d.child_counts[i], 0) << "node " << i;
  }
  for (uint32_t x = 0; x < 256; ++x) ASSERT_EQ(d.nodes[3 + x].ch, x);
  EXPECT_FALSE(s.has(char_node('a'), 'b'));
  EXPECT_FALSE(s.has(ab, 'c'));
  for (uint32_t k = 0; k < 300; ++k) ASSERT_FALSE(has_leaf(s, k)) << "key " << k;
  // The same strings can be made again, from the first slot on.
  EXPECT_EQ(s.add(char_node('a'), 'b'), 259);
  EXPECT_EQ(s.add(259, 'c'), 260);
}

// The reference keeps the node record of the sorted lists; its starting state
// is the same, with empty lists.
TEST(ReferenceDictionary, InitLeavesEveryNodeUndefinedAndEveryCharacterChildless) {
  list_store s(2048);
  list_dictionary& d = s.d;
  const uint16_t e = s.add(char_node('a'), 'b');
  s.add(e, 'c');
  list_init(d);
  EXPECT_EQ(d.free_slot, 259);
  EXPECT_FALSE(d.dict_full);
  for (uint32_t i = 0; i < d.size; ++i) ASSERT_EQ(d.nodes[i].parent, NO_NODE) << "node " << i;
  for (uint32_t x = 0; x < 256; ++x) {
    const reference::list_node& n = d.nodes[3 + x];
    ASSERT_EQ(n.ch, x);
    ASSERT_EQ(n.first_child, NO_NODE) << "character " << x;
    ASSERT_EQ(n.next_sibling, NO_NODE) << "character " << x;
  }
}

// The children of a node in list order.
std::vector<uint16_t> child_nodes(const list_dictionary& d, uint16_t node) {
  std::vector<uint16_t> list;
  for (uint16_t c = d.nodes[node].first_child; c != NO_NODE && list.size() <= d.size;
       c = d.nodes[c].next_sibling) {
    list.push_back(c);
  }
  return list;
}

std::vector<uint8_t> child_chars(const list_dictionary& d, uint16_t node) {
  std::vector<uint8_t> list;
  for (uint16_t c : child_nodes(d, node)) list.push_back(d.nodes[c].ch);
  return list;
}

TEST(ReferenceDictionary, ChildrenAreKeptInAscendingOrderAndTheSearchStopsInOrder) {
  list_store s(2048);
  list_dictionary& d = s.d;
  const uint16_t node = char_node('x');
  const uint16_t b = s.add(node, 0x62);
  const uint16_t a = s.add(node, 0x61);
  const uint16_t c = s.add(node, 0x63);
  EXPECT_EQ(b, 259);
  EXPECT_EQ(a, 260);
  EXPECT_EQ(c, 261);
  EXPECT_EQ(d.free_slot, 262);
  EXPECT_EQ(child_chars(d, node), (std::vector<uint8_t>{0x61, 0x62, 0x63}));
  EXPECT_EQ(child_nodes(d, node), (std::vector<uint16_t>{a, b, c}));
  for (uint16_t e : {a, b, c}) {
    EXPECT_EQ(d.nodes[e].parent, node);
    EXPECT_EQ(d.nodes[e].first_child, NO_NODE);
  }

  list_search r = list_find_child(d, node, 0x62);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.stop, b);
  EXPECT_EQ(r.pred, a);

  r = list_find_child(d, node, 0x60);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.stop, a);
  EXPECT_EQ(r.pred, node);

  r = list_find_child(d, node, 0x64);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.stop, NO_NODE);
  EXPECT_EQ(r.pred, c);

  // A childless node: nothing found, stop none, pred the node itself.
  r = list_find_child(d, char_node('y'), 0x61);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.stop, NO_NODE);
  EXPECT_EQ(r.pred, char_node('y'));
}

TEST(ReferenceDictionary, ReclaimUnlinksAMiddleChildAndAFirstChild) {
  list_store s(512);
  list_dictionary& d = s.d;
  const uint16_t z = char_node('z');
  const uint16_t mid = s.add(z, 0x62);    // 259
  const uint16_t first = s.add(z, 0x61);  // 260
  const uint16_t last = s.add(z, 0x63);   // 261
  fill_until(s, 511);
  const uint16_t tail = list_find_child(d, z, 0xF0).stop;  // z + F0, after the three
  ASSERT_EQ(child_nodes(d, z), (std::vector<uint16_t>{first, mid, last, tail}));

  s.add(char_node('q'), 0xF1);  // fills 511, reclaims 259: the middle child
  ASSERT_TRUE(d.dict_full);
  ASSERT_EQ(d.free_slot, mid);
  EXPECT_EQ(child_nodes(d, z), (std::vector<uint16_t>{first, last, tail}));
  EXPECT_EQ(d.nodes[first].next_sibling, last);
  EXPECT_EQ(d.nodes[z].first_child, first);

  s.add(char_node('q'), 0xF2);  // fills 259, reclaims 260: the first child
  ASSERT_EQ(d.free_slot, first);
  EXPECT_EQ(d.nodes[z].first_child, last);
  EXPECT_EQ(child_nodes(d, z), (std::vector<uint16_t>{last, tail}));
  EXPECT_FALSE(s.has(z, 0x61));
  EXPECT_FALSE(s.has(z, 0x62));
  EXPECT_TRUE(s.has(z, 0x63));
}

// The indexed store has no lists; what shows a reclaimed entry gone is that
// no search finds it, that its siblings stay found, and the parent's count.
TEST(Dictionary, AReclaimedEntryIsNoLongerFoundAndItsSiblingsStay) {
  indexed_store s(512);
  dictionary& d = s.d;
  const uint16_t z = char_node('z');
  const uint16_t mid = s.add(z, 0x62);    // 259
  const uint16_t first = s.add(z, 0x61);  // 260
  s.add(z, 0x63);                         // 261
  fill_until(s, 511);
  ASSERT_EQ(d.child_counts[z], 4);  // and z + F0

  s.add(char_node('q'), 0xF1);  // fills 511, reclaims 259
  ASSERT_TRUE(d.dict_full);
  ASSERT_EQ(d.free_slot, mid);
  EXPECT_EQ(d.nodes[mid].parent, NO_NODE);
  EXPECT_EQ(d.child_counts[z], 3);
  EXPECT_FALSE(s.has(z, 0x62));
  EXPECT_EQ(dict_find_child(d, z, 0x61), first);
  EXPECT_EQ(dict_find_child(d, z, 0x63), 261);

  s.add(char_node('q'), 0xF2);  // fills 259, reclaims 260
  ASSERT_EQ(d.free_slot, first);
  EXPECT_EQ(d.child_counts[z], 2);
  EXPECT_FALSE(s.has(z, 0x61));
  EXPECT_FALSE(s.has(z, 0x62));
  EXPECT_EQ(dict_find_child(d, z, 0x63), 261);
  EXPECT_EQ(dict_find_child(d, char_node('q'), 0xF2), mid);  // the slot's new string
  // Every entry still defined is found under its own parent and character.
  for (uint32_t e = d.first_dict_code; e < d.size; ++e) {
    if (d.nodes[e].parent == NO_NODE) continue;
    ASSERT_EQ(dict_find_child(d, d.nodes[e].parent, d.nodes[e].ch), e) << "entry " << e;
  }
}

template <class Store>
class EitherStore : public ::testing::Test {};

struct store_names {
  template <class Store>
  static std::string GetName(int) {
    return std::is_same_v<Store, indexed_store> ? "indexed" : "list";
  }
};

using store_kinds = ::testing::Types<indexed_store, list_store>;
TYPED_TEST_SUITE(EitherStore, store_kinds, store_names);

TYPED_TEST(EitherStore, TheLastSlotLatchesFullAndTheSameCallReclaimsTheFirstLeaf) {
  TypeParam s(512);
  const uint16_t ab = s.add(char_node('a'), 'b');  // 259, gets a child: not a leaf
  const uint16_t abc = s.add(ab, 'c');              // 260, the first leaf from 259 up
  ASSERT_EQ(ab, 259);
  ASSERT_EQ(abc, 260);
  fill_until(s, 511);
  EXPECT_EQ(s.add(char_node('q'), 0xF1), 511);
  EXPECT_TRUE(s.full());
  EXPECT_EQ(s.free_slot(), 260);
  // The reclaimed entry is gone: undefined, and no longer its parent's child.
  EXPECT_EQ(s.parent_of(260), NO_NODE);
  EXPECT_TRUE(s.childless(ab));
  EXPECT_FALSE(s.has(ab, 'c'));
  // The next entry takes the reclaimed slot, and the scan goes on after it:
  // 261, not 259, although 259 has become a leaf.
  EXPECT_EQ(s.add(char_node('q'), 0xF2), 260);
  EXPECT_EQ(s.free_slot(), 261);
}

// Reclaiming a parent's last child makes the parent a leaf that the scan takes
// in its turn: here on the wrap after slot 511, where it would take 260 if
// 259 still counted a child.
TYPED_TEST(EitherStore, ReclaimingTheLastChildMakesTheParentReclaimable) {
  TypeParam s(512);
  const uint16_t ab = s.add(char_node('a'), 'b');  // 259
  s.add(ab, 'c');                                  // 260
  fill_until(s, 511);
  s.add(char_node('q'), 0xF1);  // fills 511, reclaims 260
  ASSERT_EQ(s.free_slot(), 260);
  ASSERT_TRUE(s.childless(ab));
  for (uint32_t slot = 260; slot <= 510; ++slot) {
    ASSERT_EQ(s.add(char_node(static_cast<uint8_t>(slot)), 0xF2), slot);
    ASSERT_EQ(s.free_slot(), slot + 1);
  }
  EXPECT_EQ(s.add(char_node('q'), 0xF3), 511);
  EXPECT_EQ(s.free_slot(), ab);
  EXPECT_FALSE(s.has(char_node('a'), 'b'));
}

TYPED_TEST(EitherStore, ReclaimRunsInCircularOrderAndWrapsToTheFirstEntry) {
  TypeParam s(512);
  uint32_t k = 0;
  while (!s.full()) add_leaf(s, k++);
  EXPECT_EQ(k, 253u);
  EXPECT_EQ(s.free_slot(), 259);  // every entry a leaf: the scan takes 259 at once
  EXPECT_FALSE(has_leaf(s, 0));   // reclaimed by the call that latched
  for (uint32_t slot = 259; slot <= 511; ++slot) {
    ASSERT_EQ(add_leaf(s, k++), slot);
    const uint16_t expected_free = slot == 511 ? 259 : static_cast<uint16_t>(slot + 1);
    ASSERT_EQ(s.free_slot(), expected_free) << "after filling " << slot;
    ASSERT_EQ(s.parent_of(s.free_slot()), NO_NODE);
  }
  // Every key of the first round has been reclaimed, and so has the first key
  // of the second, whose slot 259 is free again; the rest of the second stay.
  for (uint32_t key = 0; key <= 253; ++key) ASSERT_FALSE(has_leaf(s, key)) << "key " << key;
  for (uint32_t key = 254; key < k; ++key) ASSERT_TRUE(has_leaf(s, key)) << "key " << key;
}

// The newest entry in the last slot but one, and the last slot an entry with a
// child: the scan must pass over the last slot and go on at the first entry,
// never stop at the nodes past the end (the sizes that are no multiple of 64
// end inside a word of the leaf bitmap).
TYPED_TEST(EitherStore, TheScanPassesALastEntryWithAChildAndWrapsToTheFirstEntry) {
  for (const uint16_t size : {512, 513, 600, 65535}) {
    SCOPED_TRACE(size);
    TypeParam s(size);
    const uint16_t last = static_cast<uint16_t>(size - 1);
    for (uint32_t slot = 259; slot <= last; ++slot) add_leaf(s, slot - 259);
    ASSERT_TRUE(s.full());
    ASSERT_EQ(s.free_slot(), 259);
    ASSERT_EQ(s.add(last, 'x'), 259);  // the last entry gets a child
    ASSERT_EQ(s.free_slot(), 260);
    // Slot by slot up to the last but one, each taking back the key that the
    // reclaim of its slot freed.
    for (uint32_t slot = 260; slot < last; ++slot) {
      ASSERT_EQ(add_leaf(s, slot - 259), slot);
      if (slot + 1 < last) {
        ASSERT_EQ(s.free_slot(), slot + 1);
      }
    }
    EXPECT_EQ(s.free_slot(), 259);
    EXPECT_FALSE(s.has(last, 'x'));
    EXPECT_TRUE(s.childless(last));
    EXPECT_EQ(s.parent_of(last), char_node(static_cast<uint8_t>((last - 259) & 0xFF)));
  }
}

// The largest dictionary: the slot after 65534 must be the first entry, never
// a control node, both at the latch and on every later round.
TYPED_TEST(EitherStore, LargestDictionaryWrapsFromSlot65534ToTheFirstEntry) {
  TypeParam s(65535);
  ASSERT_EQ(s.size(), 65535);
  for (uint32_t slot = 259; slot <= 65534; ++slot) {
    ASSERT_FALSE(s.full()) << "slot " << slot;
    ASSERT_EQ(s.free_slot(), slot);
    ASSERT_EQ(add_leaf(s, slot - 259), slot);
  }
  EXPECT_TRUE(s.full());
  EXPECT_EQ(s.free_slot(), 259);
  for (uint16_t control = 0; control < 3; ++control) {
    EXPECT_EQ(s.parent_of(control), NO_NODE);
    EXPECT_TRUE(s.childless(control));
  }
  // A second round through every slot: the entry reclaimed in slot s is the
  // one of key s - 259, so that key is free again when s is filled.
  uint32_t wrong = 0;
  for (uint32_t slot = 259; slot <= 65534; ++slot) {
    const uint16_t e = add_leaf(s, slot - 259);
    const uint32_t expected_free = slot == 65534 ? 259 : slot + 1;
    if (e != slot || s.free_slot() != expected_free || s.free_slot() < s.p.first_dict_code) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(s.free_slot(), 259);
  EXPECT_TRUE(s.full());
}

// --- The indexed store against the reference, operation by operation ---

struct differential_case {
  const char* name;
  uint16_t dict_size;
  uint16_t char_bits;
  uint16_t max_string_len;  // strings grow no longer, as in the coders
  uint32_t operations;
  uint64_t seed;
};

// A seeded stream of (node, character) choices as the coders make them: a
// parse that follows found children and starts again at the character node
// after each string end, broken now and then by a jump to any node. A few
// hot nodes and a few frequent characters make some nodes collect many
// children, others none.
struct operation_source {
  std::mt19937_64 rng;
  const codec_params& p;
  const list_dictionary& r;
  std::vector<uint16_t> length;  // string length of each defined node, characters 1
  uint16_t cursor = NO_NODE;     // where the parse goes on; NO_NODE: pick afresh
  uint16_t hot[6];               // nodes chosen more often than the rest

  operation_source(uint64_t seed, const codec_params& params, const list_dictionary& reference)
      : rng(seed), p(params), r(reference), length(params.dict_size, 1) {
    for (uint16_t& h : hot) h = char_node(static_cast<uint8_t>(below(p.alphabet_size)));
  }

  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

  bool defined(uint16_t node) const {
    return node < p.first_dict_code ? node >= 3 : r.nodes[node].parent != NO_NODE;
  }

  // A node whose string may still grow by one character.
  bool usable(uint16_t node) const { return defined(node) && length[node] < p.max_string_len; }

  // A character node, or a slot among the entries made so far; now and then
  // one of the last three, so that the end of the slot range has children.
  uint16_t any_node() {
    if (below(3) == 0) return char_node(static_cast<uint8_t>(below(p.alphabet_size)));
    if (r.dict_full && below(16) == 0) return static_cast<uint16_t>(p.dict_size - 1 - below(3));
    const uint32_t end = r.dict_full ? p.dict_size : r.free_slot;
    if (end == p.first_dict_code) return char_node(0);
    return static_cast<uint16_t>(p.first_dict_code + below(end - p.first_dict_code));
  }

  uint16_t pick_node() {
    if (cursor != NO_NODE && usable(cursor) && below(8) != 0) return cursor;
    cursor = NO_NODE;
    uint16_t node;
    if (below(3) == 0) {
      uint16_t& h = hot[below(2) == 0 ? 0 : below(6)];
      if (!usable(h)) h = any_node();
      node = h;
    } else {
      node = any_node();
    }
    return usable(node) ? node : char_node(static_cast<uint8_t>(below(p.alphabet_size)));
  }

  uint8_t pick_char() {
    const uint32_t frequent = p.alphabet_size < 4 ? p.alphabet_size : 4;
    return static_cast<uint8_t>(below(2) == 0 ? below(frequent) : below(p.alphabet_size));
  }

  void found(uint16_t child) { cursor = child; }

  void added(uint16_t parent, uint16_t e, uint8_t x) {
    length[e] = static_cast<uint16_t>(length[parent] + 1);
    cursor = below(4) == 0 ? NO_NODE : char_node(x);
    if (below(16) == 0) hot[below(6)] = e;
  }
};

// Every node of both stores: the same parent, and for a defined node the same
// character; the same children, seen as the reference's list length against
// the indexed child count; and every defined entry found by the index.
void expect_same_nodes(const dictionary& d, const list_dictionary& r, uint32_t op) {
  for (uint32_t i = 0; i < r.size; ++i) {
    const dict_node& n = d.nodes[i];
    const reference::list_node& m = r.nodes[i];
    ASSERT_EQ(n.parent, m.parent) << "node " << i << " after operation " << op;
    if (i >= 3 && (i < r.first_dict_code || m.parent != NO_NODE)) {
      ASSERT_EQ(n.ch, m.ch) << "node " << i << " after operation " << op;
    }
    uint32_t children = 0;
    for (uint16_t c = m.first_child; c != NO_NODE && children <= r.size; c = r.nodes[c].next_sibling) {
      ++children;
    }
    ASSERT_EQ(d.child_counts[i], children) << "node " << i << " after operation " << op;
    if (i >= r.first_dict_code && m.parent != NO_NODE) {
      ASSERT_EQ(dict_find_child(d, m.parent, m.ch), i) << "entry " << i << " after operation " << op;
    }
  }
}

// What the runs reached of the index's overflow: a bucket that held more
// keys than its lanes, and later fewer, which only the erase of a key kept
// beyond its home bucket brings about.
struct overflow_seen {
  bool overflowed = false;
  bool drained = false;
};

uint32_t overflowed_keys(const dictionary& d) {
  uint32_t n = 0;
  for (uint32_t b = 0; b <= d.bucket_mask; ++b) n += overflow_count(d.buckets[b]);
  return n;
}

// The index starts in its chained form; at operation line_from (if ever)
// it switches to the line form, built from the entries there are.
void run_differential(const differential_case& c, uint32_t line_from, overflow_seen& seen) {
  const codec_params p = params_for(c.dict_size, c.char_bits, c.max_string_len);
  std::vector<uint64_t> memory;
  dictionary d;
  list_dictionary r;
  zorv_test::place_dictionary(d, p, memory);
  ASSERT_TRUE(list_create(r, p));
  operation_source source(c.seed, p, r);
  const uint32_t reset_at = c.operations / 5 * 3;  // one re-initialisation, as on a RESET
  uint32_t adds = 0;
  uint32_t latches = 0;
  uint32_t overflowed_before = 0;
  for (uint32_t op = 1; op <= c.operations; ++op) {
    if (op == line_from) dict_use_line_index(d);
    if (op == reset_at) {
      dict_init(d);
      list_init(r);
      source.cursor = NO_NODE;
      overflowed_before = 0;
    }
    const uint16_t node = source.pick_node();
    const uint8_t x = source.pick_char();
    const uint16_t child = dict_find_child(d, node, x);
    const list_search s = list_find_child(r, node, x);
    ASSERT_EQ(child != NO_NODE, s.found)
        << "search " << node << "+" << int{x} << " at operation " << op;
    if (s.found) {
      ASSERT_EQ(child, s.stop) << "search " << node << "+" << int{x} << " at operation " << op;
      source.found(child);
    } else {
      const bool was_full = r.dict_full;
      const uint16_t e = dict_add_string(d, node, x);
      const uint16_t f = list_add_string(r, node, x, s.stop, s.pred);
      ASSERT_EQ(e, f) << "add " << node << "+" << int{x} << " at operation " << op;
      source.added(node, e, x);
      ++adds;
      latches += !was_full && r.dict_full;
    }
    ASSERT_EQ(d.free_slot, r.free_slot) << "after operation " << op;
    ASSERT_EQ(d.dict_full, r.dict_full) << "after operation " << op;
    if (op % 1000 == 0 || op == c.operations) {
      const uint32_t overflowed = d.line_index ? overflowed_keys(d) : 0;
      seen.overflowed |= overflowed != 0;
      seen.drained |= overflowed < overflowed_before;
      overflowed_before = overflowed;
      expect_same_nodes(d, r, op);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  // The run must have done what it is for: filled the dictionary (before and
  // after the reset) and gone on reclaiming for many rounds.
  EXPECT_EQ(latches, 2u);
  EXPECT_GT(adds, 3u * (p.dict_size - p.first_dict_code));
}

TEST(DictionaryAgainstReference, SameEntriesSlotsAndReclaimsOverLongSeededRuns) {
  const differential_case cases[] = {
      {"512 x 8 bits", 512, 8, 32, 200000, 1},
      {"513 x 7 bits", 513, 7, 250, 200000, 2},
      {"600 x 1 bit", 600, 1, 250, 200000, 3},
      {"600 x 8 bits, short strings", 600, 8, 6, 200000, 4},
      {"512 x 1 bit", 512, 1, 250, 200000, 5},
      {"2048 x 8 bits", 2048, 8, 32, 300000, 6},
      {"2048 x 7 bits, short strings", 2048, 7, 6, 300000, 7},
      {"2048 x 1 bit", 2048, 1, 250, 300000, 8},
      {"65535 x 8 bits", 65535, 8, 32, 600000, 9},
      {"65535 x 7 bits, long strings", 65535, 7, 250, 600000, 10},
  };
  overflow_seen seen;
  for (const differential_case& c : cases) {
    // Chained throughout; and switched to the line form a third of the way
    // in, with the dictionary full and reclaiming, before the reset.
    for (const uint32_t line_from : {UINT32_MAX, c.operations / 3}) {
      SCOPED_TRACE(testing::Message() << c.name << (line_from == UINT32_MAX ? ", chained" : ", line form"));
      run_differential(c, line_from, seen);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_TRUE(seen.overflowed);
  EXPECT_TRUE(seen.drained);
}

}  // namespace
}  // namespace zorv
