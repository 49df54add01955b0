// The two forms of the dictionary's index answer alike: coders switched to
// the line form at the start or in mid-stream write the same stream and
// decode the same octets as coders that keep the chained form, and a
// damaged stream ends at the same place with the same error, in pushes
// small enough for the plain loop and large enough to copy from the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "codec/objects.h"
#include "support/generators.h"
#include "support/stream_run.h"

namespace {

using namespace zorv_test;

// The point at which a coder changes to the line form: never is the chained form used as the
// reference, start switches before the first push, and middle switches between two pushes, when
// the dictionary already holds what the earlier octets put there.
enum class switch_at : uint8_t { never, start, middle };

// Everything a caller can see of one decode run. The damaged-stream test compares all four fields,
// so a difference in output, final status, error value or octets taken counts as a difference
// between the forms.
struct coded {
  octets out;
  zorv_status state;
  uint16_t error_value;
  uint64_t taken;
};

// Pushes the input in pieces of at most 64 octets, so that there is a boundary at which to switch
// in mid-stream. One buffer, sized by the bound for the whole input, receives every push, each
// writing behind the last.
octets encode(const zorv_params& p, const octets& in, switch_at when) {
  zorv_encoder* e = zorv_encoder_create(&p);
  if (when == switch_at::start) zorv::dict_use_line_index(e->s.dict);
  octets out(zorv_encoder_bound(in.size()));
  size_t written = 0;
  for (size_t at = 0; at < in.size(); at += 64) {
    // The middle is rounded down to a multiple of 64 because at moves in steps of 64 and has to
    // hit it exactly. For 300000 octets, 300000 / 128 * 64 gives 2343 * 64 = 149952.
    if (when == switch_at::middle && at == in.size() / 128 * 64) zorv::dict_use_line_index(e->s.dict);
    const size_t n = std::min<size_t>(64, in.size() - at);
    written += zorv_encoder_push(e, in.data() + at, n, out.data() + written, out.size() - written).written;
  }
  written += zorv_encoder_finish(e, out.data() + written, out.size() - written).written;
  zorv_encoder_free(e);
  // Drops the unused part of the bound, so that comparing two results compares only the streams.
  out.resize(written);
  return out;
}

// Stops feeding at the first status other than ZORV_OK, so taken and out show how far the decoder
// came.
coded decode(const zorv_params& p, const octets& stream, size_t piece, switch_at when) {
  zorv_decoder* d = zorv_decoder_create(&p);
  if (when == switch_at::start) zorv::dict_use_line_index(d->s.dict);
  coded c{{}, ZORV_OK, 0, 0};
  for (size_t at = 0; at < stream.size() && c.state == ZORV_OK; at += piece) {
    // The window is one piece wide, so no more than one value of at falls into it and the switch
    // is not repeated. With 1000 octets in pieces of 64 it spans 500 to 563, and the switch comes
    // at 512.
    if (when == switch_at::middle && at >= stream.size() / 2 && at < stream.size() / 2 + piece) {
      zorv::dict_use_line_index(d->s.dict);
    }
    const size_t n = std::min(piece, stream.size() - at);
    octets room(zorv_decoder_bound(n, &p));
    const zorv_result r = zorv_decoder_push(d, stream.data() + at, n, room.data(), room.size());
    c.out.insert(c.out.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(r.written));
    c.taken += r.taken;
    c.state = r.status;
  }
  // Finish runs only if every push succeeded, which keeps the status of a failed push. The error
  // value must be read before the decoder is freed.
  if (c.state == ZORV_OK) c.state = zorv_decoder_finish(d, nullptr, 0).status;
  c.error_value = zorv_decoder_error_value(d);
  zorv_decoder_free(d);
  return c;
}

// A stretch from the middle on flipped, cut or repeated.
octets damage(octets s, std::mt19937_64& rng) {
  const size_t from = s.size() / 2 + pick(rng, static_cast<uint32_t>(s.size() / 2));
  // The length is cut to what remains behind from, so the range stays inside the stream: with 1000
  // octets and from at 990, it is at most 10.
  const size_t len = std::min<size_t>(1 + pick(rng, 40), s.size() - from);
  switch (pick(rng, 3)) {
    case 0:
      for (size_t i = from; i < from + len; ++i) s[i] = static_cast<uint8_t>(rng());
      break;
    case 1:
      s.erase(s.begin() + static_cast<ptrdiff_t>(from), s.begin() + static_cast<ptrdiff_t>(from + len));
      break;
    default:
      s.insert(s.begin() + static_cast<ptrdiff_t>(from), s.begin() + static_cast<ptrdiff_t>(from - len),
               s.begin() + static_cast<ptrdiff_t>(from));
  }
  return s;
}

struct forms_case {
  const char* name;
  zorv_params p;
  data_kind kind;
  // Octets of input. The damaged-stream test uses a quarter of this, 75000 for a size of 300000,
  // since it decodes many streams per case.
  size_t size;
};

// The inner braces fill zorv_params by position: dictionary size, longest string, character bits,
// escape rule.
const forms_case CASES[] = {
    {"defaults, text", {2048, 32, 8, ZORV_ESCAPE_MOD_ALPHABET}, data_kind::text, 300000},
    {"small dictionary, longest strings, runs", {512, 250, 8, ZORV_ESCAPE_MOD_ALPHABET}, data_kind::runs, 300000},
    {"odd size, short strings, mixture", {777, 6, 8, ZORV_ESCAPE_MOD_256}, data_kind::mixture, 200000},
    {"7-bit, few symbols", {1024, 32, 7, ZORV_ESCAPE_MOD_256}, data_kind::few, 200000},
    {"largest dictionary, text", {65535, 40, 8, ZORV_ESCAPE_MOD_ALPHABET}, data_kind::text, 600000},
};

TEST(IndexForms, LineFormWritesAndDecodesTheChainedFormsStreams) {
  for (const forms_case& c : CASES) {
    SCOPED_TRACE(c.name);
    const octets in = make_data(c.kind, c.size, 18);
    const octets stream = encode(c.p, in, switch_at::never);
    EXPECT_TRUE(encode(c.p, in, switch_at::start) == stream);
    EXPECT_TRUE(encode(c.p, in, switch_at::middle) == stream);
    for (const size_t piece : {size_t{64}, stream.size()}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      for (const switch_at when : {switch_at::start, switch_at::middle}) {
        const coded d = decode(c.p, stream, piece, when);
        EXPECT_EQ(d.state, ZORV_FINISHED);
        // The comparison is with the input reduced to the case's character bits, which matters for
        // the 7-bit case.
        EXPECT_TRUE(d.out == reduced(in, c.p.char_bits));
      }
    }
  }
}

TEST(IndexForms, DamagedStreamEndsAlikeInEitherForm) {
  // One generator serves all cases, so adding or reordering cases changes the damage done in those
  // that follow.
  std::mt19937_64 rng(19);
  for (const forms_case& c : CASES) {
    SCOPED_TRACE(c.name);
    const octets stream = encode(c.p, make_data(c.kind, c.size / 4, 20), switch_at::never);
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE("damaged stream " + std::to_string(i));
      const octets s = damage(stream, rng);
      // Takes the size of s, not of stream, because the damage may have changed the length.
      for (const size_t piece : {size_t{64}, s.size()}) {
        const coded chained = decode(c.p, s, piece, switch_at::never);
        const coded line = decode(c.p, s, piece, switch_at::middle);
        EXPECT_EQ(line.state, chained.state);
        EXPECT_EQ(line.error_value, chained.error_value);
        EXPECT_EQ(line.taken, chained.taken);
        EXPECT_TRUE(line.out == chained.out);
      }
    }
  }
}

}  // namespace
