// The parameters' derived values and the dictionary store: initial state,
// sorted child lists, the search results, filling, the full latch, leaf
// reclaim in circular order and the unlinking of reclaimed entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/dictionary.h"
#include "codec/params.h"
#include "codec/stream.h"
#include "support/codec_run.h"

namespace zorv {
namespace {

codec_params params_for(uint16_t dict_size, uint16_t char_bits = 8) {
  return derive_params(zorv_test::make_params(dict_size, 32, char_bits));
}

struct store {
  codec_params p;
  dictionary d;
  explicit store(uint16_t dict_size, uint16_t char_bits = 8) : p(params_for(dict_size, char_bits)) {
    EXPECT_TRUE(dict_create(d, p));
  }
};

// Adds parent + x the way the coders do: a search that must not find it first.
uint16_t add(dictionary& d, uint16_t parent, uint8_t x) {
  const child_search s = dict_find_child(d, parent, x);
  EXPECT_FALSE(s.found) << "entry " << parent << "+" << int{x} << " already exists";
  return dict_add_string(d, parent, x, s.stop, s.pred);
}

// The children of a node in list order.
std::vector<uint16_t> child_nodes(const dictionary& d, uint16_t node) {
  std::vector<uint16_t> list;
  for (uint16_t c = d.nodes[node].first_child; c != NO_NODE && list.size() <= d.size;
       c = d.nodes[c].next_sibling) {
    list.push_back(c);
  }
  return list;
}

std::vector<uint8_t> child_chars(const dictionary& d, uint16_t node) {
  std::vector<uint8_t> list;
  for (uint16_t c : child_nodes(d, node)) list.push_back(d.nodes[c].ch);
  return list;
}

// A leaf entry for key k under a character node; distinct keys give distinct
// entries for every k below 65536.
uint16_t add_leaf(dictionary& d, uint32_t k) {
  return add(d, char_node(static_cast<uint8_t>(k & 0xFF)), static_cast<uint8_t>(k >> 8));
}

bool has_leaf(const dictionary& d, uint32_t k) {
  return dict_find_child(d, char_node(static_cast<uint8_t>(k & 0xFF)), static_cast<uint8_t>(k >> 8)).found;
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

TEST(Dictionary, InitLeavesEveryNodeUndefinedAndEveryCharacterChildless) {
  store s(2048);
  dictionary& d = s.d;
  EXPECT_EQ(d.free_slot, 259);
  EXPECT_FALSE(d.dict_full);
  // Use it, then initialise again: the same starting state must come back.
  const uint16_t e = add(d, char_node('a'), 'b');
  add(d, e, 'c');
  dict_init(d);
  EXPECT_EQ(d.free_slot, 259);
  EXPECT_FALSE(d.dict_full);
  for (uint32_t i = 0; i < d.size; ++i) ASSERT_EQ(d.nodes[i].parent, NO_NODE) << "node " << i;
  for (uint32_t x = 0; x < 256; ++x) {
    const dict_node& n = d.nodes[3 + x];
    ASSERT_EQ(n.ch, x);
    ASSERT_EQ(n.first_child, NO_NODE) << "character " << x;
    ASSERT_EQ(n.next_sibling, NO_NODE) << "character " << x;
  }
}

TEST(Dictionary, ChildrenAreKeptInAscendingOrderAndTheSearchStopsInOrder) {
  store s(2048);
  dictionary& d = s.d;
  const uint16_t node = char_node('x');
  const uint16_t b = add(d, node, 0x62);
  const uint16_t a = add(d, node, 0x61);
  const uint16_t c = add(d, node, 0x63);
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

  child_search r = dict_find_child(d, node, 0x62);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.stop, b);
  EXPECT_EQ(r.pred, a);

  r = dict_find_child(d, node, 0x60);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.stop, a);
  EXPECT_EQ(r.pred, node);

  r = dict_find_child(d, node, 0x64);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.stop, NO_NODE);
  EXPECT_EQ(r.pred, c);

  // A childless node: nothing found, stop none, pred the node itself.
  r = dict_find_child(d, char_node('y'), 0x61);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.stop, NO_NODE);
  EXPECT_EQ(r.pred, char_node('y'));
}

TEST(Dictionary, TheLastSlotLatchesFullAndTheSameCallReclaimsTheFirstLeaf) {
  store s(512);
  dictionary& d = s.d;
  const uint16_t ab = add(d, char_node('a'), 'b');  // 259, gets a child: not a leaf
  const uint16_t abc = add(d, ab, 'c');              // 260, the first leaf from 259 up
  ASSERT_EQ(ab, 259);
  ASSERT_EQ(abc, 260);
  for (uint32_t k = 0; d.free_slot != 511; ++k) {
    add(d, char_node(static_cast<uint8_t>(k)), 0xF0);
    ASSERT_FALSE(d.dict_full) << "free slot " << d.free_slot;
  }
  EXPECT_EQ(add(d, char_node('q'), 0xF1), 511);
  EXPECT_TRUE(d.dict_full);
  EXPECT_EQ(d.free_slot, 260);
  // The reclaimed entry is gone: unlinked from its parent and undefined.
  EXPECT_EQ(d.nodes[260].parent, NO_NODE);
  EXPECT_EQ(d.nodes[ab].first_child, NO_NODE);
  EXPECT_FALSE(dict_find_child(d, ab, 'c').found);
  // The next entry takes the reclaimed slot, and the scan goes on after it:
  // 261, not 259, although 259 has become a leaf.
  EXPECT_EQ(add(d, char_node('q'), 0xF2), 260);
  EXPECT_EQ(d.free_slot, 261);
}

TEST(Dictionary, ReclaimRunsInCircularOrderAndWrapsToTheFirstEntry) {
  store s(512);
  dictionary& d = s.d;
  uint32_t k = 0;
  while (!d.dict_full) add_leaf(d, k++);
  EXPECT_EQ(k, 253u);
  EXPECT_EQ(d.free_slot, 259);  // every entry a leaf: the scan takes 259 at once
  EXPECT_FALSE(has_leaf(d, 0));  // reclaimed by the call that latched
  for (uint32_t slot = 259; slot <= 511; ++slot) {
    ASSERT_EQ(add_leaf(d, k++), slot);
    const uint16_t expected_free = slot == 511 ? 259 : static_cast<uint16_t>(slot + 1);
    ASSERT_EQ(d.free_slot, expected_free) << "after filling " << slot;
    ASSERT_EQ(d.nodes[d.free_slot].parent, NO_NODE);
  }
  // Every key of the first round has been reclaimed, and so has the first key
  // of the second, whose slot 259 is free again; the rest of the second stay.
  for (uint32_t key = 0; key <= 253; ++key) ASSERT_FALSE(has_leaf(d, key)) << "key " << key;
  for (uint32_t key = 254; key < k; ++key) ASSERT_TRUE(has_leaf(d, key)) << "key " << key;
}

TEST(Dictionary, ReclaimUnlinksAMiddleChildAndAFirstChild) {
  store s(512);
  dictionary& d = s.d;
  const uint16_t z = char_node('z');
  const uint16_t mid = add(d, z, 0x62);    // 259
  const uint16_t first = add(d, z, 0x61);  // 260
  const uint16_t last = add(d, z, 0x63);   // 261
  for (uint32_t k = 0; d.free_slot != 511; ++k) add(d, char_node(static_cast<uint8_t>(k)), 0xF0);
  const uint16_t tail = dict_find_child(d, z, 0xF0).stop;  // z + F0, after the three
  ASSERT_EQ(child_nodes(d, z), (std::vector<uint16_t>{first, mid, last, tail}));

  add(d, char_node('q'), 0xF1);  // fills 511, reclaims 259: the middle child
  ASSERT_TRUE(d.dict_full);
  ASSERT_EQ(d.free_slot, mid);
  EXPECT_EQ(child_nodes(d, z), (std::vector<uint16_t>{first, last, tail}));
  EXPECT_EQ(d.nodes[first].next_sibling, last);
  EXPECT_EQ(d.nodes[z].first_child, first);

  add(d, char_node('q'), 0xF2);  // fills 259, reclaims 260: the first child
  ASSERT_EQ(d.free_slot, first);
  EXPECT_EQ(d.nodes[z].first_child, last);
  EXPECT_EQ(child_nodes(d, z), (std::vector<uint16_t>{last, tail}));
  EXPECT_FALSE(dict_find_child(d, z, 0x61).found);
  EXPECT_FALSE(dict_find_child(d, z, 0x62).found);
  EXPECT_TRUE(dict_find_child(d, z, 0x63).found);
}

// The largest dictionary: the slot after 65534 must be the first entry, never
// a control node, both at the latch and on every later round.
TEST(Dictionary, LargestDictionaryWrapsFromSlot65534ToTheFirstEntry) {
  store s(65535);
  dictionary& d = s.d;
  ASSERT_EQ(d.size, 65535);
  for (uint32_t slot = 259; slot <= 65534; ++slot) {
    ASSERT_FALSE(d.dict_full) << "slot " << slot;
    ASSERT_EQ(d.free_slot, slot);
    ASSERT_EQ(add_leaf(d, slot - 259), slot);
  }
  EXPECT_TRUE(d.dict_full);
  EXPECT_EQ(d.free_slot, 259);
  for (uint16_t control = 0; control < 3; ++control) {
    EXPECT_EQ(d.nodes[control].parent, NO_NODE);
    EXPECT_EQ(d.nodes[control].first_child, NO_NODE);
  }
  // A second round through every slot: the entry reclaimed in slot s is the
  // one of key s - 259, so that key is free again when s is filled.
  uint32_t wrong = 0;
  for (uint32_t slot = 259; slot <= 65534; ++slot) {
    const uint16_t e = add_leaf(d, slot - 259);
    const uint32_t expected_free = slot == 65534 ? 259 : slot + 1;
    if (e != slot || d.free_slot != expected_free || d.free_slot < d.first_dict_code) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(d.free_slot, 259);
  EXPECT_TRUE(d.dict_full);
}

}  // namespace
}  // namespace zorv
