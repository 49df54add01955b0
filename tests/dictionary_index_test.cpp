// The store's index from the inside: the one-line compare of a tag against a
// bucket's lanes, and keys crowded into one bucket so that they overflow
// into the next ones and are erased from each of them again, checked in
// lockstep against the sorted-list reference store.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/dictionary.h"
#include "codec/params.h"
#include "codec/stream.h"
#include "support/dict_memory.h"
#include "support/list_dictionary.h"
#include "support/stream_run.h"

namespace zorv {
namespace {

uint32_t lane_of(uint32_t tag16, uint32_t child) { return tag16 << 16 | child; }

// The compare against a plain walk over the entry lanes. Each row places the
// searched tag's entry (or none) among lanes whose tags differ, and may make
// the other lanes empty, or the count lane's high half (the overflow count)
// equal to the searched tag; its low half counts the lanes in use.
TEST(DictionaryIndex, BucketMatchGivesTheChildOfTheOneLaneWithTheTagOrZero) {
  struct match_case {
    const char* name;
    uint32_t tag16;
    int at;             // lane of the searched entry; -1: absent
    uint32_t child;
    bool others_empty;  // the other entry lanes are empty instead of holding other tags
    bool count_is_tag;  // the count lane's high half equals the searched tag
  };
  const match_case cases[] = {
      {"first lane", 0x1234, 0, 300, false, false},
      {"last entry lane", 0x1234, 14, 2047, false, false},
      {"a middle lane of each half", 0xFFFF, 9, 0xFFFE, false, false},
      {"absent among full lanes", 0x1234, -1, 0, false, false},
      {"tag 0 among empty lanes", 0x0000, 6, 259, true, false},
      {"tag 0 absent, empty lanes", 0x0000, -1, 0, true, false},
      {"count equal to the tag, absent", 0x0003, -1, 0, false, true},
      {"count equal to the tag, present", 0x0003, 3, 511, true, true},
      {"count equal to the tag, full bucket", 0x0003, 14, 600, false, true},
  };
  for (const match_case& c : cases) {
    SCOPED_TRACE(c.name);
    dict_bucket b{};
    for (uint32_t i = 0; i < BUCKET_ENTRIES; ++i) {
      // Other tags differ from the searched one in one bit each, their
      // children have every bit the mask could leak.
      if (!c.others_empty) b.lanes[i] = lane_of(c.tag16 ^ (1u << (i % 16)), 0xFFFF - i);
    }
    if (c.at >= 0) b.lanes[c.at] = lane_of(c.tag16, c.child);
    uint32_t used = 0;
    for (uint32_t i = 0; i < BUCKET_ENTRIES; ++i) used += b.lanes[i] != 0;
    b.lanes[BUCKET_ENTRIES] = lane_of(c.count_is_tag ? c.tag16 : c.tag16 ^ 0x8000, used);
    uint32_t walked = 0;
    for (uint32_t i = 0; i < BUCKET_ENTRIES; ++i) {
      if (b.lanes[i] != 0 && b.lanes[i] >> 16 == c.tag16) walked = b.lanes[i] & 0xFFFF;
    }
    EXPECT_EQ(walked, c.child);
    EXPECT_EQ(bucket_match(b, c.tag16 << 16), c.child);
  }
}

// One key as the stores take it: an entry under a character node.
struct key {
  uint16_t parent;
  uint8_t x;
};

struct lockstep {
  codec_params p;
  std::vector<uint64_t> memory;
  dictionary d;
  reference::list_dictionary r;
  std::vector<key> made;  // every key added, live or reclaimed since

  explicit lockstep(uint16_t dict_size)
      : p(derive_params(zorv_test::make_params(dict_size, 32, 8))) {
    zorv_test::place_dictionary(d, p, memory);
    dict_use_line_index(d);
    EXPECT_TRUE(reference::list_create(r, p));
  }

  uint32_t bucket_of(key k) const { return key_of(arrays_of(d), k.parent, k.x).bucket; }
  uint32_t count(uint32_t bucket) const { return overflow_count(d.buckets[bucket & d.bucket_mask]); }

  void add(key k) {
    ASSERT_EQ(dict_find_child(d, k.parent, k.x), NO_NODE);
    const reference::list_search s = reference::list_find_child(r, k.parent, k.x);
    ASSERT_FALSE(s.found);
    const uint16_t e = dict_add_string(d, k.parent, k.x);
    ASSERT_EQ(e, reference::list_add_string(r, k.parent, k.x, s.stop, s.pred));
    made.push_back(k);
  }

  // Every key ever made: found by the index exactly when the reference has
  // it, as the same entry.
  void expect_same_keys() const {
    for (const key& k : made) {
      const reference::list_search s = reference::list_find_child(r, k.parent, k.x);
      ASSERT_EQ(dict_find_child(d, k.parent, k.x), s.found ? s.stop : NO_NODE)
          << "key " << k.parent << "+" << int{k.x};
    }
  }
};

// At dict_size 512 the index has 64 buckets. Bucket h gets 20 keys, then
// h + 1 ten of its own, then h five more: 5 of h's wait in h + 1, which is
// then full, and the last 5 in h + 2. The store then fills with keys far
// from h and goes on reclaiming its oldest leaves, which erases h's keys
// from h, h + 1 and h + 2 in turn while new keys of h and h + 1 come in.
TEST(DictionaryIndex, KeysCrowdedIntoOneBucketOverflowAndAreErasedFromEveryBucketTheyReached) {
  lockstep s(512);
  ASSERT_EQ(s.d.bucket_mask, 63u);
  const uint32_t h = s.bucket_of({char_node(0), 0});
  std::vector<key> near[2];  // keys of h and of h + 1, in a fixed order
  std::vector<key> far;      // keys whose probes never reach h .. h + 3
  for (uint32_t c = 0; c < 256; ++c) {
    for (uint32_t x = 0; x < 256; ++x) {
      const key k{char_node(static_cast<uint8_t>(c)), static_cast<uint8_t>(x)};
      const uint32_t off = (s.bucket_of(k) - h) & s.d.bucket_mask;
      if (off < 2) near[off].push_back(k);
      if (off >= 8 && off < 56) far.push_back(k);
    }
  }
  ASSERT_GE(near[0].size(), 200u);
  ASSERT_GE(near[1].size(), 200u);
  size_t next_near[2] = {0, 0};
  size_t next_far = 0;
  auto add_near = [&](int which, int n) {
    for (int i = 0; i < n; ++i) s.add(near[which][next_near[which]++]);
  };

  add_near(0, 20);
  add_near(1, 10);
  add_near(0, 5);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  EXPECT_EQ(s.count(h), 10u);
  EXPECT_EQ(s.count(h + 1), 5u);
  EXPECT_EQ(s.count(h + 2), 0u);
  s.expect_same_keys();

  // Fill the store, then reclaim: each add takes the oldest leaf, so the
  // first 35 adds after the latch erase the crowded keys in the order made.
  while (!s.d.dict_full) s.add(far[next_far++]);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  for (int i = 0; i < 60; ++i) {
    if (i % 3 == 0) {
      add_near(i % 2, 1);
    } else {
      s.add(far[next_far++]);
    }
    s.expect_same_keys();
    ASSERT_FALSE(testing::Test::HasFatalFailure()) << "add " << i << " after the latch";
  }
  // A round of far keys reclaims every crowded key: no entry is left
  // beyond its home bucket, so no count may be left either.
  for (uint32_t i = 0; i < s.p.dict_size; ++i) s.add(far[next_far++]);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  s.expect_same_keys();
  EXPECT_EQ(s.count(h), 0u);
  EXPECT_EQ(s.count(h + 1), 0u);
  EXPECT_EQ(s.count(h + 2), 0u);
}

}  // namespace
}  // namespace zorv
