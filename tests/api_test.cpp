// The public API's answers: the status of each call, every misuse answered
// with a final status that a "call again while more_output" loop cannot spin
// on, the room decoder_bound promises, the counters of both objects, the
// version and the status texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/checked_run.h"
#include "support/generators.h"
#include "zorv/observe.h"

namespace {

using namespace zorv_test;

TEST(Results, EncoderCallsReportWhatTheyDid) {
  const zorv::params p;
  const octets in = text_like(3000, 25);
  const size_t bound = zorv::encoder_bound(in.size());
  zorv::encoder enc(p);
  std::vector<uint8_t> out(bound);

  // No room: nothing taken, nothing written, more output to come.
  zorv::result r = enc.push(in, std::span(out).first(0));
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.produced, 0u);
  EXPECT_EQ(r.state, zorv::status::more_output);
  // Nothing to do is done at once, even without room.
  r = enc.push({}, std::span(out).first(0));
  EXPECT_EQ(r.state, zorv::status::ok);
  EXPECT_EQ(r.produced, 0u);
  // Room for the bound takes everything.
  r = enc.push(in, out);
  EXPECT_EQ(r.state, zorv::status::ok);
  EXPECT_EQ(r.consumed, in.size());
  size_t n = r.produced;
  // The stream is in compressed mode with a string pending, so flush and
  // finish have work and need room: none given, more output and nothing written...
  r = enc.flush(std::span(out).subspan(n, 0));
  EXPECT_EQ(r.state, zorv::status::more_output);
  EXPECT_EQ(r.produced, 0u);
  // ...and with room the flush is out...
  r = enc.flush(std::span(out).subspan(n));
  EXPECT_EQ(r.state, zorv::status::ok);
  EXPECT_GT(r.produced, 0u);
  n += r.produced;
  // ...after which a flush has nothing to do, even without room.
  r = enc.flush(std::span(out).subspan(n, 0));
  EXPECT_EQ(r.state, zorv::status::ok);
  // finish hands out the end of the stream and says the stream is finished.
  r = enc.finish(std::span(out).subspan(n));
  EXPECT_EQ(r.state, zorv::status::finished);
  n += r.produced;
  EXPECT_LE(n, bound);
  EXPECT_EQ(enc.state(), zorv::status::finished);
  EXPECT_EQ(enc.octets_in(), static_cast<int64_t>(in.size()));
  EXPECT_EQ(enc.octets_out(), static_cast<int64_t>(n));
  EXPECT_TRUE(octets(out.begin(), out.begin() + static_cast<ptrdiff_t>(n)) ==
              encode_checked(p, in, {.flushes = {in.size()}}).out);
}

TEST(Results, DecoderCallsReportWhatTheyDid) {
  const zorv::params p;
  const octets in = repeat("abcabcabd", 200);
  const octets stream = encode_checked(p, in).out;
  zorv::decoder dec(p);
  std::vector<uint8_t> out(in.size());

  // No room: more output to come.
  zorv::result r = dec.push(stream, std::span(out).first(0));
  EXPECT_EQ(r.produced, 0u);
  EXPECT_EQ(r.state, zorv::status::more_output);
  size_t taken = r.consumed, n = 0;
  // Room for 5 characters: filled, more to come.
  r = dec.push(std::span(stream).subspan(taken), std::span(out).first(5));
  EXPECT_EQ(r.produced, 5u);
  EXPECT_EQ(r.state, zorv::status::more_output);
  taken += r.consumed;
  n += r.produced;
  // Room for the rest: all taken.
  r = dec.push(std::span(stream).subspan(taken), std::span(out).subspan(n));
  EXPECT_EQ(r.state, zorv::status::ok);
  EXPECT_EQ(taken + r.consumed, stream.size());
  n += r.produced;
  r = dec.finish(std::span(out).subspan(n));
  EXPECT_EQ(r.state, zorv::status::finished);
  n += r.produced;
  EXPECT_EQ(dec.state(), zorv::status::finished);
  EXPECT_EQ(dec.octets_in(), static_cast<int64_t>(stream.size()));
  EXPECT_EQ(dec.octets_out(), static_cast<int64_t>(n));
  EXPECT_TRUE(out == in);

  // A malformed stream: what came before the bad item is written, and the
  // call that met it says so.
  zorv::decoder bad(p);
  const octets damaged = {0x41, 0x00, 0x05, 0x42, 0x43};
  r = bad.push(damaged, out);
  EXPECT_EQ(r.state, zorv::status::malformed);
  EXPECT_EQ(r.produced, 1u);
  EXPECT_EQ(r.consumed, 3u);
  EXPECT_EQ(bad.error_value(), 5);
}

// finish() asked while octets of an earlier push are still waiting for room
// must still end the stream, not latch as finished before the end is written.
TEST(Results, FinishAfterAnIncompletePushStillEndsTheStream) {
  const zorv::params p;
  for (size_t n : {77, 98, 203, 441}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const octets in = text_like(n, 5);
    octets stream;
    zorv::encoder enc(p);
    uint8_t b[1];
    size_t pos = 0;
    while (pos < in.size()) {
      const zorv::result r = enc.push(std::span(in).subspan(pos), b);
      stream.insert(stream.end(), b, b + r.produced);
      pos += r.consumed;
    }
    EXPECT_EQ(enc.finish(std::span(b, 0)).state, zorv::status::more_output);  // no room: nothing may be lost
    for (int k = 0; k < 64; ++k) {
      const zorv::result r = enc.finish(b);
      stream.insert(stream.end(), b, b + r.produced);
      if (r.state != zorv::status::more_output) break;
    }
    EXPECT_EQ(enc.state(), zorv::status::finished);
    EXPECT_TRUE(stream == encode_checked(p, in).out);
  }
}

// ---- Misuse ----------------------------------------------------------------

const octets SOME_TEXT = repeat("the link sends what the dictionary names; ", 20);

// Parameters out of range, one field at a time.
const std::pair<const char*, zorv::params> BAD_PARAMS[] = {
    {"dict_size 511", {511, 32, 8, zorv::escape_rule::mod_alphabet}},
    {"dict_size 0", {0, 32, 8, zorv::escape_rule::mod_256}},
    {"max_string_len 5", {2048, 5, 8, zorv::escape_rule::mod_alphabet}},
    {"max_string_len 251", {2048, 251, 8, zorv::escape_rule::mod_256}},
    {"char_bits 0", {2048, 32, 0, zorv::escape_rule::mod_alphabet}},
    {"char_bits 9", {2048, 32, 9, zorv::escape_rule::mod_256}},
    {"unknown escape rule", {2048, 32, 8, static_cast<zorv::escape_rule>(2)}},
};

template <typename Object>
struct misuse_row {
  std::string name;
  std::function<Object()> make;  // an object in the situation
  zorv::status answer;           // what every call, and state(), then say
};

std::vector<misuse_row<zorv::encoder>> encoder_misuses() {
  const zorv::params p;
  std::vector<misuse_row<zorv::encoder>> rows = {
      {"after finish",
       [p] {
         zorv::encoder e(p);
         encode_run(e, SOME_TEXT);
         return e;
       },
       zorv::status::finished},
      {"moved from by construction",
       [p] {
         zorv::encoder e(p);
         zorv::encoder taker(std::move(e));
         return e;
       },
       zorv::status::no_stream},
      {"moved from by assignment, mid-stream",
       [p] {
         zorv::encoder e(p);
         encode_run(e, SOME_TEXT, {.finish = false});
         zorv::encoder taker(p);
         taker = std::move(e);
         return e;
       },
       zorv::status::no_stream},
  };
  for (const auto& [name, bad] : BAD_PARAMS) {
    rows.push_back({std::string("bad params: ") + name, [given = bad] { return zorv::encoder(given); }, zorv::status::bad_params});
  }
  return rows;
}

std::vector<misuse_row<zorv::decoder>> decoder_misuses() {
  const zorv::params p;
  const octets stream = encode_run(p, SOME_TEXT).out;
  std::vector<misuse_row<zorv::decoder>> rows = {
      {"after finish",
       [p, stream] {
         zorv::decoder d(p);
         decode_run(d, p, stream);
         return d;
       },
       zorv::status::finished},
      {"after a malformed push",
       [p] {
         zorv::decoder d(p);
         decode_run(d, p, octets{0x41, 0x00, 0x05, 0x42, 0x43});
         return d;
       },
       zorv::status::malformed},
      {"after a finish that found the stream cut after the escape",
       [p] {
         zorv::decoder d(p);
         decode_run(d, p, octets{0x41, 0x00});
         return d;
       },
       zorv::status::malformed},
      {"moved from by construction",
       [p] {
         zorv::decoder d(p);
         zorv::decoder taker(std::move(d));
         return d;
       },
       zorv::status::no_stream},
      {"moved from by assignment, mid-stream",
       [p, stream] {
         zorv::decoder d(p);
         decode_run(d, p, std::span(stream).first(stream.size() / 2), {.finish = false});
         zorv::decoder taker(p);
         taker = std::move(d);
         return d;
       },
       zorv::status::no_stream},
  };
  for (const auto& [name, bad] : BAD_PARAMS) {
    rows.push_back({std::string("bad params: ") + name, [given = bad] { return zorv::decoder(given); }, zorv::status::bad_params});
  }
  return rows;
}

// Every call answers `want` at once, takes and writes nothing, and leaves
// the object's state, error value and counters as they were, call after call.
template <typename Object>
void expect_inert(Object& obj, zorv::status want, const std::vector<std::pair<const char*, std::function<zorv::result(std::span<uint8_t>)>>>& calls) {
  const int64_t in_before = obj.octets_in(), out_before = obj.octets_out();
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      std::vector<uint8_t> out(64, 0xEE);
      const zorv::result r = call(out);
      EXPECT_EQ(r.state, want);
      EXPECT_NE(r.state, zorv::status::more_output);
      EXPECT_EQ(r.consumed, 0u);
      EXPECT_EQ(r.produced, 0u);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t o) { return o == 0xEE; })) << "wrote output";
      EXPECT_EQ(obj.state(), want);
      EXPECT_EQ(obj.octets_in(), in_before);
      EXPECT_EQ(obj.octets_out(), out_before);
    }
  }
}

TEST(Misuse, EncoderAnswersWithAFinalStatus) {
  for (const auto& row : encoder_misuses()) {
    SCOPED_TRACE(row.name);
    zorv::encoder e = row.make();
    EXPECT_EQ(e.state(), row.answer);
    const int64_t report_before = zorv::report_bytes_out(e);
    const uint64_t tests_before = zorv::mode_tests(e);
    expect_inert(e, row.answer,
                 {{"push", [&](std::span<uint8_t> out) { return e.push(SOME_TEXT, out); }},
                  {"flush", [&](std::span<uint8_t> out) { return e.flush(out); }},
                  {"finish", [&](std::span<uint8_t> out) { return e.finish(out); }}});
    EXPECT_EQ(zorv::report_bytes_out(e), report_before);
    EXPECT_EQ(zorv::mode_tests(e), tests_before);
  }
}

TEST(Misuse, DecoderAnswersWithAFinalStatus) {
  const octets stream = encode_run({}, SOME_TEXT).out;
  for (const auto& row : decoder_misuses()) {
    SCOPED_TRACE(row.name);
    zorv::decoder d = row.make();
    EXPECT_EQ(d.state(), row.answer);
    const uint16_t error_before = d.error_value();
    EXPECT_EQ(error_before != 0, row.answer == zorv::status::malformed);
    expect_inert(d, row.answer,
                 {{"push", [&](std::span<uint8_t> out) { return d.push(stream, out); }},
                  {"finish", [&](std::span<uint8_t> out) { return d.finish(out); }}});
    EXPECT_EQ(d.error_value(), error_before);
  }
}

TEST(Misuse, BadParamsAreRejectedAndTheLimitsAccepted) {
  for (const auto& [name, bad] : BAD_PARAMS) {
    EXPECT_FALSE(zorv::params_valid(bad)) << name;
  }
  for (const zorv::params& p : {zorv::params{512, 6, 1, zorv::escape_rule::mod_256},
                                zorv::params{65535, 250, 8, zorv::escape_rule::mod_alphabet}}) {
    EXPECT_TRUE(zorv::params_valid(p));
    EXPECT_EQ(zorv::encoder(p).state(), zorv::status::ok);
    EXPECT_EQ(zorv::decoder(p).state(), zorv::status::ok);
  }
}

// A move hands the whole stream over: the new owner goes on where the old one stopped.
TEST(Misuse, TheObjectMovedToGoesOnWithTheStream) {
  const zorv::params p;
  const size_t half = SOME_TEXT.size() / 2;
  zorv::encoder first(p);
  stream_run a = encode_run(first, std::span(SOME_TEXT).first(half), {.finish = false});
  zorv::encoder second(std::move(first));
  const stream_run b = encode_run(second, std::span(SOME_TEXT).subspan(half));
  EXPECT_EQ(b.problem, "");
  a.out.insert(a.out.end(), b.out.begin(), b.out.end());
  EXPECT_TRUE(a.out == encode_checked(p, SOME_TEXT).out);
  EXPECT_EQ(second.octets_in(), static_cast<int64_t>(SOME_TEXT.size()));

  zorv::decoder d1(p);
  stream_run x = decode_run(d1, p, std::span(a.out).first(a.out.size() / 2), {.finish = false});
  zorv::decoder d2(p);
  d2 = std::move(d1);
  const stream_run y = decode_run(d2, p, std::span(a.out).subspan(a.out.size() / 2));
  EXPECT_EQ(y.problem, "");
  EXPECT_EQ(y.state, zorv::status::finished);
  x.out.insert(x.out.end(), y.out.begin(), y.out.end());
  EXPECT_TRUE(x.out == SOME_TEXT);
}

// ---- Output room and counters ----------------------------------------------

// Streams that give the most characters per octet: long runs of one
// character, whose codewords name strings of max_string_len characters, at
// every character size. A push of n octets into exactly decoder_bound(n)
// octets of room must never ask for more (the stream runner checks it on
// every push), whatever n is.
TEST(DecoderBound, APushIntoTheBoundNeverAsksForMore) {
  for (uint16_t p3 = 1; p3 <= 8; ++p3) {
    for (uint16_t p2 : {6, 250}) {
      const zorv::params p = make_params(512, p2, p3);
      SCOPED_TRACE("P2=" + std::to_string(p2) + " P3=" + std::to_string(p3));
      octets in = octets(40000, 0x01);
      const octets noise = random_octets(2000, p3);
      in.insert(in.end(), noise.begin(), noise.end());
      const stream_run e = encode_checked(p, in);
      for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}, e.out.size()}) {
        SCOPED_TRACE("pushes of " + std::to_string(n));
        const stream_run d = decode_checked(p, e.out, {fixed_size(n)});
        EXPECT_EQ(d.state, zorv::status::finished);
        EXPECT_TRUE(d.out == reduced(in, p3));
      }
    }
  }
}

// The counters of both objects are the real sizes of what went in and out.
TEST(Counters, OctetsInAndOutAreTheRealSizesOnBothSides) {
  for (const zorv::params& p : {make_params(), make_params(512, 6, 5, zorv::escape_rule::mod_256)}) {
    const octets in = mixture(20000, 3);
    const stream_run e = encode_checked(p, in, {random_sizes(1, 300), random_sizes(2, 50), {5000, 12000}});
    EXPECT_EQ(e.octets_in, static_cast<int64_t>(in.size()));
    EXPECT_EQ(e.octets_out, static_cast<int64_t>(e.out.size()));
    EXPECT_LT(e.report_bytes_out, e.octets_out) << "the stream switches mode: its ECM octets are not reported";
    const stream_run d = decode_checked(p, e.out, {random_sizes(3, 100), random_sizes(4, 70)});
    EXPECT_EQ(d.octets_in, static_cast<int64_t>(e.out.size()));
    EXPECT_EQ(d.octets_out, static_cast<int64_t>(in.size()));
  }
}

// ---- Version and texts -----------------------------------------------------

TEST(Version, IsTheProjectVersion) {
  EXPECT_STREQ(zorv::version(), ZORV_PROJECT_VERSION);
  EXPECT_STREQ(zorv::VERSION_STRING, ZORV_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(zorv::VERSION_MAJOR) + "." + std::to_string(zorv::VERSION_MINOR) + "." +
                std::to_string(zorv::VERSION_PATCH),
            ZORV_PROJECT_VERSION);
}

TEST(StatusText, EveryStatusHasItsOwnText) {
  const zorv::status all[] = {zorv::status::ok,        zorv::status::more_output, zorv::status::finished,
                              zorv::status::malformed, zorv::status::bad_params,  zorv::status::no_memory,
                              zorv::status::no_stream};
  std::set<std::string> texts;
  for (zorv::status s : all) {
    const char* t = zorv::status_text(s);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(std::string(t), "") << static_cast<int>(s);
    texts.insert(t);
  }
  EXPECT_EQ(texts.size(), std::size(all));
}

}  // namespace
