// The stream objects as link software drives them: input in pieces of any
// size, output into spans of any size, flushes at any moment, many streams
// side by side. Whatever the cutting, the stream and the decoded output are
// those of one call with all the room it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/checked_run.h"
#include "support/core_run.h"
#include "support/generators.h"

namespace {

using namespace zorv_test;

// Runs the encoder and decoder over seeded data with input and output cut in many ways and
// compares each run with an uncut one, including the place where damaged streams fail. The flush
// tests set the stream object beside the encoder core, which shows the mode and codeword width at
// each flush, and decode the prefixes that end at flushes. The last tests carry octets from an
// encoder through a small wire buffer to a decoder, with many pairs taking turns or one pair per
// thread.
struct data_case {
  const char* name;
  zorv::params p;
  data_kind kind;
  size_t size;
};

// The first entry also supplies the stream for the damage test, so changing it changes which
// damaged streams that test finds.
const data_case data_cases[] = {
    {"defaults, mixture", {2048, 32, 8, zorv::escape_rule::mod_alphabet}, data_kind::mixture, 30000},
    {"small dictionary, text", {512, 6, 8, zorv::escape_rule::mod_256}, data_kind::text, 20000},
    {"long strings, runs", {600, 250, 8, zorv::escape_rule::mod_alphabet}, data_kind::runs, 20000},
    {"5-bit, few symbols", {1024, 32, 5, zorv::escape_rule::mod_256}, data_kind::few, 15000},
    {"1-bit, mixture", {513, 32, 1, zorv::escape_rule::mod_alphabet}, data_kind::mixture, 8000},
    {"random only", {4096, 32, 8, zorv::escape_rule::mod_256}, data_kind::random, 10000},
};

struct cut_case {
  const char* name;
  size_source pieces;
  size_source spans;
};

// Each random source gets its own offset from the seed, so pieces and spans are not cut in step. A
// 1-octet span is too small for an escape and the octet after it, or for a 9-bit codeword, so
// output has to be carried over between calls.
std::vector<cut_case> cut_cases(uint64_t seed) {
  return {
      {"1-octet pushes", fixed_size(1), {}},
      {"random pushes", random_sizes(seed, 700), {}},
      {"1-octet spans", random_sizes(seed + 1, 300), fixed_size(1)},
      {"2-octet spans", random_sizes(seed + 2, 300), fixed_size(2)},
      {"3-octet spans", random_sizes(seed + 3, 300), fixed_size(3)},
      {"7-octet spans", random_sizes(seed + 4, 300), fixed_size(7)},
      {"random spans", random_sizes(seed + 5, 50), random_sizes(seed + 6, 40)},
  };
}

TEST(Cutting, EncoderStreamIsTheSameHoweverItIsCut) {
  for (const data_case& d : data_cases) {
    SCOPED_TRACE(d.name);
    const octets in = make_data(d.kind, d.size, 21);
    const stream_run whole = encode_checked(d.p, in);
    for (const cut_case& c : cut_cases(31)) {
      SCOPED_TRACE(c.name);
      const stream_run cut = encode_checked(d.p, in, {c.pieces, c.spans});
      EXPECT_TRUE(cut.out == whole.out) << "stream differs from one whole push";
      EXPECT_EQ(cut.octets_in, whole.octets_in);
      // The reported count has to be independent of the cutting too, not just the octets.
      EXPECT_EQ(cut.report_bytes_out, whole.report_bytes_out);
    }
  }
}

TEST(Cutting, DecoderOutputIsTheSameHoweverTheStreamIsCut) {
  for (const data_case& d : data_cases) {
    SCOPED_TRACE(d.name);
    const octets in = make_data(d.kind, d.size, 22);
    const stream_run enc = encode_checked(d.p, in);
    const stream_run whole = decode_checked(d.p, enc.out);
    ASSERT_EQ(whole.state, zorv::status::finished);
    // The reference itself must be right before the cut runs are compared with it. For the 5-bit
    // row only the low five bits of each octet come back.
    ASSERT_TRUE(whole.out == reduced(in, d.p.char_bits));
    for (const cut_case& c : cut_cases(41)) {
      SCOPED_TRACE(c.name);
      const stream_run cut = decode_checked(d.p, enc.out, {c.pieces, c.spans});
      EXPECT_EQ(cut.state, zorv::status::finished);
      EXPECT_TRUE(cut.out == whole.out) << "output differs from one whole push";
      EXPECT_EQ(cut.octets_in, static_cast<int64_t>(enc.out.size()));
      // One input octet is one character whatever its width, so the output count equals the
      // unreduced input size even for 1-bit characters.
      EXPECT_EQ(cut.octets_out, static_cast<int64_t>(in.size()));
    }
  }
}

// Damaged streams: the failure (its value, and how far the decoder had read
// and written) does not depend on where the pieces were cut.
TEST(Cutting, DecoderFailsAtTheSamePlaceHoweverTheStreamIsCut) {
  const data_case& d = data_cases[0];
  const octets in = make_data(d.kind, 12000, 23);
  const octets stream = encode_checked(d.p, in).out;
  std::mt19937_64 rng(24);
  std::vector<octets> damaged;
  // A stream ending on an escape octet: the first ECM's escape is at the
  // octet before the first position whose prefix finish() rejects.
  for (size_t len = 1; len < stream.size() && damaged.empty(); ++len) {
    octets prefix(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(len));
    // Only the first rejected prefix is kept, because the loop ends once damaged is no longer
    // empty.
    if (decode_checked(d.p, prefix).state != zorv::status::finished) damaged.push_back(prefix);
  }
  // Single changed octets that the decoder notices.
  for (int tries = 0; tries < 2000 && damaged.size() < 40; ++tries) {
    octets s = stream;
    // The value XORed in runs from 1 to 255, never 0, so the chosen octet really changes.
    s[rng() % s.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    // A change that still decodes to a finished stream is dropped, since it gives no failure to
    // compare.
    if (decode_checked(d.p, s).state != zorv::status::finished) damaged.push_back(std::move(s));
  }
  // Guards against a test that passes because hardly any damage was noticed.
  ASSERT_GE(damaged.size(), 20u);
  // Element 0 is the cut-off prefix found above, so this pins the error value for a stream ending
  // on an escape.
  ASSERT_EQ(decode_checked(d.p, damaged[0]).error_value, 65535);
  for (size_t i = 0; i < damaged.size(); ++i) {
    const stream_run whole = decode_checked(d.p, damaged[i]);
    ASSERT_EQ(whole.state, zorv::status::malformed);
    for (const cut_case& c : cut_cases(51 + i)) {
      SCOPED_TRACE("damaged stream " + std::to_string(i) + ", " + c.name);
      const stream_run cut = decode_checked(d.p, damaged[i], {c.pieces, c.spans});
      EXPECT_EQ(cut.state, zorv::status::malformed);
      EXPECT_EQ(cut.error_value, whole.error_value);
      EXPECT_EQ(cut.octets_in, whole.octets_in);
      EXPECT_EQ(cut.octets_out, whole.octets_out);
      // Output written before the failure must match as well, octet for octet.
      EXPECT_TRUE(cut.out == whole.out);
    }
  }
}

// The encoder core with flushes at given input positions, for what the
// stream objects do not show: the mode and the width at each flush.
struct core_flush_run {
  octets stream;
  std::vector<bool> in_compressed;  // mode when each flush ran
  std::vector<bool> width_grew;     // the flush itself grew code_bits
  bool dict_full = false;
};

core_flush_run encode_core_with_flushes(const zorv::params& p, const octets& in,
                                        const std::vector<size_t>& flushes) {
  core_encoder c = start_core_encoder(p);
  core_flush_run res;
  size_t pos = 0;
  for (size_t f : flushes) {
    // Needs flush positions in ascending order and within the input, or f - pos would wrap around.
    // A repeated position gives an empty piece, so two flushes then run back to back.
    core_encode(c, std::span(in).subspan(pos, f - pos));
    pos = f;
    res.in_compressed.push_back(probe(c).mode == zorv::coding_mode::compressed);
    // Read just before the flush, so that growth caused by the characters before it is not counted
    // as the flush's own.
    const uint32_t bits = probe(c).width.code_bits;
    core_flush(c);
    res.width_grew.push_back(probe(c).width.code_bits != bits);
  }
  core_encode(c, std::span(in).subspan(pos));
  core_end(c);
  res.stream = std::move(c.stream);
  res.dict_full = probe(c).dict.dict_full;
  return res;
}

// Ascending flush positions, about every `gap` characters, seeded.
std::vector<size_t> flush_points(size_t n, size_t gap, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<size_t> f;
  // The first position lies in 1..gap and each later step in 1..2*gap. With a gap of 400 the steps
  // are 1 to 800, about 400 on average. Positions rise strictly and stay below n, so neither 0 nor
  // n occurs; a test that wants those adds them itself.
  for (size_t pos = 1 + rng() % gap; pos < n; pos += 1 + rng() % (2 * gap)) f.push_back(pos);
  return f;
}

// Checks a stream with flushes: every prefix up to a flush decodes, with and
// without finish, to exactly the input before it; the whole decodes to all.
void check_flushed_stream(const zorv::params& p, const octets& in, const std::vector<size_t>& flushes,
                          const stream_run& enc) {
  const octets expected = reduced(in, p.char_bits);
  // The loop below indexes flush_ends by flush number, so a missing entry must stop the check
  // here.
  ASSERT_EQ(enc.flush_ends.size(), flushes.size());
  for (size_t k = 0; k < flushes.size(); ++k) {
    SCOPED_TRACE("flush " + std::to_string(k) + " at input " + std::to_string(flushes[k]));
    // flush_ends counts stream octets while flushes counts input octets. The latter also serves as
    // the output length, as each input octet decodes to one octet.
    const octets prefix(enc.out.begin(), enc.out.begin() + static_cast<ptrdiff_t>(enc.flush_ends[k]));
    const octets want(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(flushes[k]));
    for (bool finish : {false, true}) {
      // Without finish, the state must stay ok and the output must already be complete: a receiver
      // gets everything sent before a flush without waiting for the end of the stream.
      const stream_run dec = decode_checked(p, prefix, {.finish = finish});
      EXPECT_EQ(dec.state, finish ? zorv::status::finished : zorv::status::ok)
          << (finish ? "with" : "without") << " finish";
      EXPECT_TRUE(dec.out == want) << (finish ? "with" : "without") << " finish: got "
                                      << dec.out.size() << " of " << want.size();
    }
  }
  const stream_run all = decode_checked(p, enc.out);
  EXPECT_EQ(all.state, zorv::status::finished);
  EXPECT_TRUE(all.out == expected) << "the whole flushed stream does not round trip";
}

TEST(Flush, PrefixUpToEachFlushDecodesToTheInputBeforeIt) {
  size_t in_compressed = 0, in_transparent = 0;
  const data_case rows[] = {
      {"defaults, random", {2048, 32, 8, zorv::escape_rule::mod_alphabet}, data_kind::random, 8000},
      {"defaults, text", {2048, 32, 8, zorv::escape_rule::mod_alphabet}, data_kind::text, 20000},
      {"small dictionary, mixture", {512, 6, 8, zorv::escape_rule::mod_256}, data_kind::mixture, 30000},
      {"5-bit, mixture", {1024, 250, 5, zorv::escape_rule::mod_256}, data_kind::mixture, 20000},
  };
  for (const data_case& d : rows) {
    SCOPED_TRACE(d.name);
    const octets in = make_data(d.kind, d.size, 26);
    const std::vector<size_t> flushes = flush_points(in.size(), 400, 27);
    const stream_run enc =
        encode_checked(d.p, in, {random_sizes(28, 900), random_sizes(29, 20), flushes});
    check_flushed_stream(d.p, in, flushes, enc);

    // The stream object does not reveal its mode, so the same flushes are repeated on the core.
    // The equal streams checked next are what allow the core's modes to be applied to the stream
    // object's flush sizes.
    const core_flush_run core = encode_core_with_flushes(d.p, in, flushes);
    EXPECT_TRUE(core.stream == enc.out) << "the core and the stream object disagree";
    for (size_t k = 0; k < flushes.size(); ++k) {
      if (core.in_compressed[k]) {
        ++in_compressed;
      } else {
        ++in_transparent;
        // In transparent mode there is no partly filled codeword octet to complete, so the flush
        // must add nothing.
        EXPECT_EQ(enc.flush_sizes[k], 0u) << "a flush in transparent mode wrote octets";
      }
    }
  }
  // Both modes must have been met often enough over all rows, or the checks above would show
  // little.
  EXPECT_GT(in_compressed, 10u);
  EXPECT_GT(in_transparent, 10u);
}

TEST(Flush, ConsecutiveFlushesAddNothing) {
  const zorv::params p{1024, 32, 8, zorv::escape_rule::mod_alphabet};
  const octets in = mixture(20000, 30);
  const std::vector<size_t> once = flush_points(in.size(), 500, 31);
  std::vector<size_t> thrice;
  // Positions 120 and 700 become 120, 120, 120, 700, 700, 700, so in every group of three the
  // second and third flush have no new input before them.
  for (size_t f : once) thrice.insert(thrice.end(), {f, f, f});
  const stream_run single = encode_checked(p, in, {{}, {}, once});
  const stream_run triple = encode_checked(p, in, {random_sizes(32, 300), fixed_size(3), thrice});
  // The two runs are also cut differently, so equality here covers cutting and repeated flushes
  // together.
  EXPECT_TRUE(triple.out == single.out);
  EXPECT_EQ(triple.report_bytes_out, single.report_bytes_out);
  for (size_t k = 0; k < thrice.size(); k += 3) {
    EXPECT_EQ(triple.flush_sizes[k + 1], 0u);
    EXPECT_EQ(triple.flush_sizes[k + 2], 0u);
  }
  // A flush straight after the start, or straight before finish, changes nothing either.
  std::vector<size_t> edges = {0, 0};
  edges.insert(edges.end(), once.begin(), once.end());
  edges.push_back(in.size());
  const stream_run at_edges = encode_checked(p, in, {{}, {}, edges});
  EXPECT_EQ(at_edges.flush_sizes.front(), 0u);
  // For the flushes at position 0 this decodes an empty prefix to empty output, and for the one at
  // the end it decodes the full input.
  check_flushed_stream(p, in, edges, at_edges);
}

// Flushes, more data, finish: every character size, with dictionaries small
// enough to reclaim and strings of every length class.
TEST(Flush, FlushThenMoreDataThenFinishRoundTrips) {
  struct sizes {
    uint16_t p1, p2;
  };
  for (const sizes s : {sizes{512, 6}, sizes{512, 32}, sizes{600, 250}, sizes{2048, 32}, sizes{4096, 250}}) {
    for (uint16_t p3 = 1; p3 <= 8; ++p3) {
      for (zorv::escape_rule escape : {zorv::escape_rule::mod_256, zorv::escape_rule::mod_alphabet}) {
        const zorv::params p{s.p1, s.p2, p3, escape};
        SCOPED_TRACE("P1=" + std::to_string(s.p1) + " P2=" + std::to_string(s.p2) +
                     " P3=" + std::to_string(p3) + (escape == zorv::escape_rule::mod_256 ? " mod_256" : " mod_alphabet"));
        const octets in = mixture(12000, 33 + p3);
        const std::vector<size_t> flushes = flush_points(in.size(), 150, 34 + p3);
        const stream_run enc = encode_checked(p, in, {random_sizes(35, 400), {}, flushes});
        EXPECT_EQ(enc.octets_in, static_cast<int64_t>(in.size()));
        const stream_run dec = decode_checked(p, enc.out, {random_sizes(36, 100), random_sizes(37, 30)});
        EXPECT_EQ(dec.state, zorv::status::finished);
        EXPECT_TRUE(dec.out == reduced(in, p3));
        // Claimed only where filling is certain enough to demand. With P3=1 and P2=6, for
        // instance, there are just 4+8+16+32+64 = 124 strings of two to six characters, too few
        // for 512 slots.
        if (s.p1 == 512 && p3 >= 3) {
          EXPECT_TRUE(encode_core_with_flushes(p, in, flushes).dict_full) << "dictionary never filled";
        }
      }
    }
  }
}

// Input positions after which a flush would grow the width: in compressed
// mode with a string pending, one of the flush's two width checks meets the
// threshold (the string end's, against prev_free, or FLUSH's, against the
// free_slot recorded there).
std::vector<size_t> growth_candidates(const zorv::params& p, const octets& in) {
  core_encoder c = start_core_encoder(p);
  std::vector<size_t> found;
  for (size_t i = 0; i < in.size(); ++i) {
    // One character at a time, so the state can be looked at after each. No flush is made here;
    // the positions are only predictions, which the caller confirms with a real flush.
    core_encode(c, std::span(in).subspan(i, 1));
    const core_view e = probe(c);
    const zorv::code_width& w = e.width;
    // At max_code_bits the width cannot grow further, so such positions are left out even if a
    // threshold matches.
    if (e.mode == zorv::coding_mode::compressed && e.string_pending && w.code_bits < e.max_code_bits &&
        (w.prev_free == w.step_threshold || e.dict.free_slot == w.step_threshold)) {
      // The character at index i is already encoded, so the flush belongs after i + 1 octets.
      found.push_back(i + 1);
    }
  }
  return found;
}

TEST(Flush, WidthGrowingAtAFlushRoundTrips) {
  const zorv::params rows[] = {{2048, 32, 8, zorv::escape_rule::mod_alphabet},
                               {512, 6, 8, zorv::escape_rule::mod_256},
                               {4096, 250, 6, zorv::escape_rule::mod_alphabet},
                               {1024, 32, 4, zorv::escape_rule::mod_256}};
  size_t grew = 0;
  for (const zorv::params& p : rows) {
    SCOPED_TRACE("P1=" + std::to_string(p.dict_size) + " P3=" + std::to_string(p.char_bits));
    const octets in = text_like(30000, 38, 400);
    const std::vector<size_t> candidates = growth_candidates(p, in);
    // At most six positions per row are tried, which keeps the number of full encodes and decodes
    // small.
    for (size_t c = 0; c < candidates.size() && c < 6; ++c) {
      const size_t pos = candidates[c];
      SCOPED_TRACE("flush at " + std::to_string(pos));
      // Inside this loop the local name hides the probe() function. The run has a single flush, so
      // width_grew[0] tells whether the predicted growth took place.
      const core_flush_run probe = encode_core_with_flushes(p, in, {pos});
      if (probe.width_grew[0]) ++grew;
      // The flush, and a second one a little later, with the data after them.
      const std::vector<size_t> flushes = {pos, std::min(pos + 37, in.size())};
      const stream_run enc = encode_checked(p, in, {random_sizes(pos, 500), {}, flushes});
      check_flushed_stream(p, in, flushes, enc);
    }
  }
  EXPECT_GE(grew, 4u) << "too few flush points grew the width";
}

// One stream pair: its own parameters and data, fed in small pieces.
struct link {
  zorv::params p;
  octets in;
  zorv::encoder enc;
  zorv::decoder dec;
  std::mt19937_64 rng;
  // Counts octets the encoder has consumed, not octets offered to it.
  size_t in_pos = 0;
  octets wire;          // encoder output not yet given to the decoder
  octets out;           // decoder output
  bool finished = false;
  size_t steps_left = 1000000;  // a stream that never ends fails instead of hanging

  link(const zorv::params& params, octets data, uint64_t seed)
      : p(params), in(std::move(data)), enc(params), dec(params), rng(seed) {}

  // One small push at each end. Returns false once both ends are finished,
  // or the decoder has failed.
  bool step() {
    uint8_t buf[64];
    // Also ends the pair when the decoder has failed or the step budget runs out. The caller tells
    // these from success by the decoder's state, which is finished only after a proper end.
    if (dec.state() != zorv::status::ok || --steps_left == 0) return false;
    if (in_pos < in.size()) {
      const size_t n = std::min<size_t>(1 + rng() % 48, in.size() - in_pos);
      // The output span may be too short for the piece, in which case fewer than n octets are
      // consumed.
      const zorv::result r = enc.push(std::span(in).subspan(in_pos, n), std::span(buf, 1 + rng() % 64));
      wire.insert(wire.end(), buf, buf + r.produced);
      // Advancing by consumed makes the next step offer the unread rest again.
      in_pos += r.consumed;
      if (rng() % 50 == 0) {
        const zorv::result f = enc.flush(buf);
        wire.insert(wire.end(), buf, buf + f.produced);
      }
    } else if (!finished) {
      // One call per step. If 64 octets are too few, finished stays false and the next step calls
      // finish again.
      const zorv::result r = enc.finish(buf);
      wire.insert(wire.end(), buf, buf + r.produced);
      finished = r.state == zorv::status::finished;
    }
    // Takes 0 to 31 octets, so the decoder may get nothing in a step and fall behind the encoder;
    // wire holds the backlog.
    const size_t n = std::min<size_t>(rng() % 32, wire.size());
    size_t taken = 0;
    do {
      // While the state is more_output the call is repeated with the octets not yet taken, even if
      // none remain, because output may still be waiting inside the decoder.
      const zorv::result r = dec.push(std::span(wire).subspan(taken, n - taken), std::span(buf, 1 + rng() % 64));
      out.insert(out.end(), buf, buf + r.produced);
      taken += r.consumed;
      if (r.state != zorv::status::more_output) break;
    } while (true);
    wire.erase(wire.begin(), wire.begin() + static_cast<ptrdiff_t>(taken));
    // The decoder may be finished only once the encoder has ended and the whole backlog has been
    // delivered.
    if (!finished || !wire.empty()) return true;
    for (;;) {
      const zorv::result r = dec.finish(buf);
      out.insert(out.end(), buf, buf + r.produced);
      // Leaves on any state but more_output, failure included; the tests look at the final state
      // afterwards.
      if (r.state != zorv::status::more_output) return false;
    }
  }
};

std::unique_ptr<link> make_link(size_t i) {
  static const uint16_t sizes[] = {512, 513, 600, 1024, 2048, 4096, 65535};
  static const uint16_t lengths[] = {6, 32, 250};
  // The index runs through the tables with different periods. For i = 10 this gives P1 = 1024, P2
  // = 32, P3 = 3 and mod_alphabet. Escape rule and P3 move together: even i pairs an odd P3 with
  // mod_alphabet, odd i an even P3 with mod_256.
  const zorv::params p{sizes[i % 7], lengths[i % 3], static_cast<uint16_t>(1 + i % 8),
                       i % 2 ? zorv::escape_rule::mod_256 : zorv::escape_rule::mod_alphabet};
  // Relies on data_kind having the values 0 to 4.
  const data_kind kind = static_cast<data_kind>(i % 5);
  return std::make_unique<link>(p, make_data(kind, 3000 + 400 * i, 40 + i), 90 + i);
}

TEST(ManyStreams, FiftyPairsInterleavedInOneThread) {
  std::vector<std::unique_ptr<link>> links;
  for (size_t i = 0; i < 50; ++i) links.push_back(make_link(i));
  std::vector<bool> running(links.size(), true);
  for (bool busy = true; busy;) {
    busy = false;
    for (size_t i = 0; i < links.size(); ++i) {
      // A pair that has returned false is not stepped again. Each round gives every running pair
      // one step, so the streams interleave and state shared between objects by mistake would
      // corrupt them.
      if (running[i]) running[i] = links[i]->step();
      busy = busy || running[i];
    }
  }
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    EXPECT_EQ(links[i]->dec.state(), zorv::status::finished);
    EXPECT_TRUE(links[i]->out == reduced(links[i]->in, links[i]->p.char_bits));
    EXPECT_EQ(links[i]->enc.octets_in(), static_cast<int64_t>(links[i]->in.size()));
  }
}

TEST(ManyStreams, PairsOnSeparateThreads) {
  std::vector<std::unique_ptr<link>> links;
  // Starting at 100 gives inputs of 43000 to 45000 octets, longer than those of the interleaved
  // test.
  for (size_t i = 0; i < 6; ++i) links.push_back(make_link(100 + i));
  std::vector<std::thread> threads;
  for (auto& l : links) {
    // Captures the bare pointer by value; links keeps ownership and outlives the threads. Each
    // pair is touched by a single thread, so no locking is needed.
    threads.emplace_back([p = l.get()] {
      while (p->step()) {
      }
    });
  }
  // All threads must be joined before the results are read below.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    EXPECT_EQ(links[i]->dec.state(), zorv::status::finished);
    EXPECT_TRUE(links[i]->out == reduced(links[i]->in, links[i]->p.char_bits));
  }
}

}  // namespace
