// Batches against the same calls made one by one: for any mix of links, cuts,
// flushes and output rooms, every job of a batch gives the result and the
// octets that its call alone gives at that point, jobs of one link in order.
// Enough links that each one's state counts as cold when its turn comes, so
// that the prefetch of idle streams runs too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/generators.h"
#include "zorv/zorv.hpp"

namespace {

using namespace zorv_test;

constexpr size_t LINKS = 40;

struct batch_case {
  const char* name;
  zorv::params p;
};

const batch_case CASES[] = {
    {"default", {}},
    {"P1 512, strings of 6", {512, 6, 8, zorv::escape_rule::mod_alphabet}},
    {"7-bit, escape mod 256", {1024, 32, 7, zorv::escape_rule::mod_256}},
    {"P1 4096, strings of 250", {4096, 250, 8, zorv::escape_rule::mod_alphabet}},
};

// Output room for a job: mostly enough, sometimes far too little, so that
// more_output and its retry from `consumed` happen in both runs alike.
size_t pick_room(std::mt19937_64& rng, size_t enough) {
  return pick(rng, 4) == 0 ? pick(rng, 12) : enough;
}

bool same(const zorv::result& a, const zorv::result& b) {
  return a.consumed == b.consumed && a.produced == b.produced && a.state == b.state;
}

struct link_side {
  octets input;      // what the link carries (encoder) or its stream (decoder)
  size_t next = 0;   // octets of it handed in so far
  octets taken;      // the octets the calls took, in order
  octets delivered;  // what the calls wrote, in order
};

// Runs random batches over the links until every input is handed in;
// `batch` runs a batch of (link, piece, room, flush) jobs, `alone` one such
// call on the twin objects. A link's pieces follow on from each other within
// a batch; one whose room is too small gets no later job in that batch, so
// that its next piece can start where the call stopped.
template <typename Batch, typename Alone>
void run_random_batches(std::vector<link_side>& links, std::mt19937_64& rng, size_t (*room_for)(size_t),
                        Batch batch, Alone alone) {
  struct job {
    size_t link;
    std::span<const uint8_t> in;
    std::vector<uint8_t> out;
    bool flush;
  };
  for (int round = 0; round < 100000; ++round) {
    std::vector<size_t> at(links.size());
    std::vector<size_t> open;
    for (size_t l = 0; l < links.size(); ++l) {
      at[l] = links[l].next;
      if (at[l] < links[l].input.size()) open.push_back(l);
    }
    if (open.empty()) return;
    std::vector<job> jobs;
    for (size_t k = 1 + pick(rng, 60); k != 0 && !open.empty(); --k) {
      const size_t which = pick(rng, static_cast<uint32_t>(open.size()));
      job j{open[which], {}, {}, pick(rng, 2) == 0};
      const octets& in = links[j.link].input;
      const size_t n = std::min<size_t>(pick(rng, 300), in.size() - at[j.link]);
      j.in = std::span(in).subspan(at[j.link], n);
      at[j.link] += n;
      const size_t enough = room_for(n);
      j.out.resize(pick_room(rng, enough));
      if (j.out.size() < enough) open.erase(open.begin() + static_cast<ptrdiff_t>(which));
      jobs.push_back(std::move(j));
    }
    const std::vector<zorv::result> got = batch(jobs);
    for (size_t k = 0; k < jobs.size(); ++k) {
      const job& j = jobs[k];
      link_side& l = links[j.link];
      std::vector<uint8_t> out(j.out.size());
      const zorv::result want = alone(j.link, j.in, std::span(out), j.flush);
      ASSERT_TRUE(same(got[k], want)) << "round " << round << " job " << k << " link " << j.link << ": "
                                      << got[k].consumed << "/" << want.consumed << " taken, "
                                      << got[k].produced << "/" << want.produced << " written";
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + want.produced, j.out.begin()))
          << "round " << round << " job " << k;
      l.taken.insert(l.taken.end(), j.in.begin(), j.in.begin() + want.consumed);
      l.delivered.insert(l.delivered.end(), out.begin(), out.begin() + want.produced);
      // A piece cut short goes on from where its call stopped; a stream
      // found malformed takes nothing more.
      const bool live = want.state == zorv::status::ok || want.state == zorv::status::more_output;
      l.next = live ? static_cast<size_t>(j.in.data() - l.input.data()) + want.consumed : l.input.size();
    }
  }
  FAIL() << "the inputs were not all handed in";
}

// Room enough for a piece: the bound, a flush, and what an earlier call that
// ran out of room still holds.
size_t encoder_room(size_t n) { return zorv::encoder_bound(n) + 16; }
size_t decoder_room(size_t n) { return zorv::decoder_bound(n, zorv::params{4096, 250, 8}) + 256; }

TEST(Batch, GivesWhatTheSameCallsGiveOneByOne) {
  for (const batch_case& c : CASES) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(7);
    std::vector<zorv::encoder> batched, alone;
    std::vector<link_side> enc_links(LINKS);
    for (size_t l = 0; l < LINKS; ++l) {
      batched.emplace_back(c.p);
      alone.emplace_back(c.p);
      enc_links[l].input = make_data(l % 2 ? data_kind::text : data_kind::mixture, 4000 + 97 * l, l);
    }
    run_random_batches(
        enc_links, rng, encoder_room,
        [&](auto& jobs) {
          std::vector<zorv_encoder_job> js;
          for (auto& j : jobs) js.push_back(zorv::make_job(batched[j.link], j.in, j.out, j.flush));
          EXPECT_EQ(zorv::push_batch(std::span(js)), zorv::status::ok);
          std::vector<zorv::result> r;
          for (const zorv_encoder_job& j : js) r.push_back(zorv::job_result(j));
          return r;
        },
        [&](size_t l, std::span<const uint8_t> in, std::span<uint8_t> out, bool flush) {
          zorv::result r = alone[l].push(in, out);
          if (flush && r.state == zorv::status::ok) {
            const zorv::result f = alone[l].flush(out.subspan(r.produced));
            r.produced += f.produced;
            r.state = f.state;
          }
          return r;
        });
    if (HasFatalFailure()) return;

    // The streams, one of them damaged, go through decoders the same way.
    std::vector<link_side> dec_links(LINKS);
    std::vector<zorv::decoder> dec_batched, dec_alone;
    for (size_t l = 0; l < LINKS; ++l) {
      std::vector<uint8_t> tail(zorv::encoder_bound(0));
      const zorv::result r = batched[l].finish(tail);
      ASSERT_EQ(r.state, zorv::status::finished);
      ASSERT_EQ(enc_links[l].next, enc_links[l].input.size());
      dec_links[l].input = enc_links[l].delivered;
      dec_links[l].input.insert(dec_links[l].input.end(), tail.begin(), tail.begin() + r.produced);
      dec_batched.emplace_back(c.p);
      dec_alone.emplace_back(c.p);
    }
    octets& damaged = dec_links[3].input;
    damaged[damaged.size() / 2] ^= 0x5a;
    run_random_batches(
        dec_links, rng, decoder_room,
        [&](auto& jobs) {
          std::vector<zorv_decoder_job> js;
          for (auto& j : jobs) js.push_back(zorv::make_job(dec_batched[j.link], j.in, j.out));
          EXPECT_EQ(zorv::push_batch(std::span(js)), zorv::status::ok);
          std::vector<zorv::result> r;
          for (const zorv_decoder_job& j : js) r.push_back(zorv::job_result(j));
          return r;
        },
        [&](size_t l, std::span<const uint8_t> in, std::span<uint8_t> out, bool) {
          return dec_alone[l].push(in, out);
        });
    if (HasFatalFailure()) return;
    EXPECT_EQ(dec_batched[3].state(), dec_alone[3].state());
    EXPECT_EQ(dec_batched[3].error_value(), dec_alone[3].error_value());
    const uint8_t mask = static_cast<uint8_t>((1u << c.p.char_bits) - 1);
    for (size_t l = 0; l < LINKS; ++l) {
      if (l == 3) continue;
      std::vector<uint8_t> rest(4096);
      const zorv::result r = dec_batched[l].finish(rest);
      ASSERT_EQ(r.state, zorv::status::finished) << "link " << l;
      dec_links[l].delivered.insert(dec_links[l].delivered.end(), rest.begin(), rest.begin() + r.produced);
      EXPECT_EQ(dec_links[l].taken, dec_links[l].input) << "link " << l;
      octets sent = enc_links[l].taken;
      for (uint8_t& x : sent) x &= mask;
      EXPECT_EQ(dec_links[l].delivered, sent) << "link " << l;
    }
  }
}

TEST(Batch, MisusedJobsAreAnsweredAndTheOthersRun) {
  zorv::encoder e{zorv::params{}};
  const octets in = text_like(500, 3);
  std::vector<uint8_t> out(zorv::encoder_bound(in.size()) + 5);
  zorv_encoder_job jobs[] = {
      {nullptr, in.data(), in.size(), out.data(), out.size(), 1, {}},
      {e.native_handle(), nullptr, 3, out.data(), out.size(), 0, {}},
      {e.native_handle(), in.data(), in.size(), out.data(), out.size(), 1, {}},
  };
  EXPECT_EQ(zorv_encoder_push_batch(jobs, 3), ZORV_OK);
  EXPECT_EQ(jobs[0].result.status, ZORV_BAD_ARGUMENT);
  EXPECT_EQ(jobs[1].result.status, ZORV_BAD_ARGUMENT);
  EXPECT_EQ(jobs[2].result.status, ZORV_OK);
  EXPECT_EQ(jobs[2].result.taken, in.size());
  EXPECT_EQ(zorv_encoder_push_batch(nullptr, 1), ZORV_BAD_ARGUMENT);
  EXPECT_EQ(zorv_encoder_push_batch(nullptr, 0), ZORV_OK);
  EXPECT_EQ(zorv_decoder_push_batch(nullptr, 2), ZORV_BAD_ARGUMENT);
}

}  // namespace
