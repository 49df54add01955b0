// The .zrv container in-process: damaged, truncated, foreign and crafted
// containers are each refused with the reason and the frame, never decoded
// to wrong content; the output is the same whatever the number of workers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/checksum.h"
#include "cli/container.h"
#include "cli/container_coding.h"
#include "cli/io.h"
#include "support/generators.h"

namespace {

using namespace zorv_cli;
using bytes = std::vector<uint8_t>;

// Seeded stretches of text, runs and random octets.
bytes sample(size_t size, uint32_t seed) { return zorv_test::mixture(size, seed); }

// Nothing is caught here, so an exception from the compressor fails the calling test instead of
// passing for an empty container.
bytes compress(const bytes& content, const container_header& h, unsigned workers = 0) {
  memory_source in(content);
  memory_sink out;
  compress_container(in, out, h, workers, nullptr);
  return out.data;
}

struct decoded {
  bytes content;
  std::string error;  // empty on success
};

// Only a container_error counts as a refusal and becomes text; any other exception passes through
// and fails the test. The content is taken after the catch, so octets written before a refusal are
// kept beside its message.
decoded decompress(const bytes& container, unsigned workers = 0) {
  memory_source in(container);
  memory_sink out;
  decoded d;
  try {
    decompress_container(in, out, workers, nullptr);
  } catch (const container_error& e) {
    d.error = e.what();
  }
  d.content = out.data;
  return d;
}

// Five frames of 4 KB: the fixture of the damage table.
constexpr uint32_t FRAME = 4096;
container_header small_frames() {
  container_header h;
  h.frame_size = FRAME;
  return h;
}

// Where each record of a container starts.
struct layout {
  // Index i is frame i + 1 of the messages, which count from 1: frame_at[3] is where frame 4
  // starts.
  std::vector<size_t> frame_at;  // frame headers
  size_t end_at = 0;             // the end record
};

// Walks from one frame header to the next, so c must be a complete, undamaged container: the loop
// checks no bounds and stops at nothing but an end record.
layout layout_of(const bytes& c) {
  layout l;
  size_t at = HEADER_SIZE;
  for (;;) {
    if (zorv_zrv_is_end_record(c.data() + at)) break;
    l.frame_at.push_back(at);
    uint32_t compressed = 0;
    // The compressed length is little-endian in octets 4 to 7 of the frame header, so the loop
    // takes the highest first. Octets 10 02 00 00 (hex) give 0x210 = 528, and the next record lies
    // FRAME_HEADER_SIZE + 528 further on.
    for (int i = 3; i >= 0; --i) compressed = compressed << 8 | c[at + 4 + static_cast<size_t>(i)];
    at += FRAME_HEADER_SIZE + compressed;
  }
  l.end_at = at;
  return l;
}

// Overwrites in place and never resizes c, so later records keep their offsets; the record must
// end within c.
void put_record(bytes& c, size_t at, std::span<const uint8_t> record) {
  std::copy(record.begin(), record.end(), c.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(Container, RoundTripsWithEveryWorkerCountAndTheSameOctets) {
  const bytes content = sample(5 * FRAME + 123, 1);
  const bytes reference = compress(content, small_frames(), 0);
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    EXPECT_EQ(compress(content, small_frames(), workers), reference);
    const decoded d = decompress(reference, workers);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.content, content);
  }
  const layout l = layout_of(reference);
  // 20603 octets at 4096 a frame make five full frames and one of 123. The end record then has to
  // close the container with nothing after it.
  EXPECT_EQ(l.frame_at.size(), 6u);
  EXPECT_EQ(l.end_at + END_RECORD_SIZE, reference.size());
}

TEST(Container, EmptyContentAndContentOfWholeFrames) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{FRAME}, size_t{3 * FRAME}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const bytes content = sample(size, 2);
    const bytes c = compress(content, small_frames());
    // Rounds up: 0 octets give no frame at all, 1 and 4096 give one, 12288 give three, so whole
    // frames are not followed by an empty one.
    EXPECT_EQ(layout_of(c).frame_at.size(), (size + FRAME - 1) / FRAME);
    const decoded d = decompress(c, 2);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.content, content);
    // Listing reads the container afresh from its own source. The compressed size covers the
    // headers and the end record too, as it has to equal c.size().
    memory_source in(c);
    const container_summary s = list_container(in);
    EXPECT_EQ(s.original, size);
    EXPECT_EQ(s.compressed, c.size());
    EXPECT_EQ(s.checksum, checksum_of(content));
  }
}

TEST(Container, AppendedContainersDecodeToBothContents) {
  const bytes a = sample(2 * FRAME + 7, 3), b = sample(FRAME / 2, 4);
  container_header other = small_frames();
  other.p.dict_size = 4096;  // each container keeps its own parameters
  bytes both = compress(a, small_frames());
  const bytes second = compress(b, other);
  both.insert(both.end(), second.begin(), second.end());
  bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  const decoded d = decompress(both, 3);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.content, want);
}

// Every character width and both escape rules: below 8 bits the octets come
// back reduced, and the checks are of what comes back.
TEST(Container, EveryCharacterWidthRoundTrips) {
  const bytes content = sample(2 * FRAME + 77, 5);  // has octets above 127
  for (uint16_t bits = 1; bits <= 8; ++bits) {
    for (zorv::escape_rule rule : {zorv::escape_rule::mod_256, zorv::escape_rule::mod_alphabet}) {
      SCOPED_TRACE("char_bits " + std::to_string(bits) + (rule == zorv::escape_rule::mod_256 ? " mod 256" : ""));
      container_header h = small_frames();
      h.p.char_bits = bits;
      h.p.escape = rule;
      bytes want = content;
      // Keeps the low bits alone: with 7 bits the mask is 0x7F and 0xE9 comes back as 0x69; with 8
      // bits the mask is 0xFF and the content stays whole.
      for (uint8_t& c : want) c = static_cast<uint8_t>(c & ((1u << bits) - 1));
      const decoded d = decompress(compress(content, h), 2);
      EXPECT_EQ(d.error, "");
      EXPECT_EQ(d.content, want);
    }
  }
}

// The bad-input table: each damage, and the start of the message it must give.
struct damage {
  const char* name;
  // Gets a copy of the good container and the layout of the undamaged one, so the offsets hold
  // only until the records are moved or cut.
  std::function<void(bytes&, const layout&)> apply;
  const char* message;
};

void flip(bytes& c, size_t at) { c[at] ^= 0x10; }

const bytes text_file = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};

// The numbers belong to the container built in the test below: 5 * 4096 + 123 = 20603 octets in
// six frames. Changing FRAME or that content means changing the frame indexes, counts and messages
// here. Records rebuilt with the encode functions are well formed in themselves, so they get as
// far as the rule they are meant to break.
const damage DAMAGES[] = {
    {"empty input", [](bytes& c, const layout&) { c.clear(); }, "not a zorv file"},
    {"a text file", [](bytes& c, const layout&) { c = text_file; }, "not a zorv file"},
    {"the magic alone, cut", [](bytes& c, const layout&) { c.resize(3); }, "not a zorv file"},
    {"cut in the header", [](bytes& c, const layout&) { c.resize(HEADER_SIZE - 1); }, "truncated in the header"},
    {"a newer format version", [](bytes& c, const layout&) { c[4] = 2; },
     "format version 2 is newer than this program reads (1)"},
    {"a flipped bit in the header", [](bytes& c, const layout&) { flip(c, 9); }, "damaged header"},
    {"cut after the header", [](bytes& c, const layout&) { c.resize(HEADER_SIZE); }, "truncated after the header"},
    {"cut in the header of frame 4", [](bytes& c, const layout& l) { c.resize(l.frame_at[3] + 7); },
     "truncated after frame 3"},
    {"cut in the stream of frame 4", [](bytes& c, const layout& l) { c.resize(l.frame_at[3] + FRAME_HEADER_SIZE + 5); },
     "truncated after frame 3"},
    {"no end record", [](bytes& c, const layout& l) { c.resize(l.end_at); }, "truncated after frame 6"},
    {"cut in the end record", [](bytes& c, const layout& l) { c.resize(l.end_at + 10); }, "truncated after frame 6"},
    {"a flipped bit in the stream of frame 3",
     [](bytes& c, const layout& l) { flip(c, l.frame_at[2] + FRAME_HEADER_SIZE + 40); }, "frame 3"},
    {"a flipped bit in the checksum of frame 2", [](bytes& c, const layout& l) { flip(c, l.frame_at[1] + 9); },
     "damaged header of frame 2"},
    {"a flipped bit in the length of frame 5", [](bytes& c, const layout& l) { flip(c, l.frame_at[4] + 1); },
     "damaged header of frame 5"},
    {"a flipped bit in the end record", [](bytes& c, const layout& l) { flip(c, l.end_at + 14); },
     "damaged end record"},
    {"an end record counting one frame less",
     [](bytes& c, const layout& l) { put_record(c, l.end_at, encode_end_record({5, 5 * FRAME + 123, 0})); },
     "end record disagrees with the frames: it counts 5 frames, the container holds 6"},
    {"an end record with another length",
     [](bytes& c, const layout& l) { put_record(c, l.end_at, encode_end_record({6, 5 * FRAME, 0})); },
     "end record disagrees with the frames: it states 20480 octets, the frames hold 20603"},
    {"an end record with another checksum",
     [](bytes& c, const layout& l) { put_record(c, l.end_at, encode_end_record({6, 5 * FRAME + 123, 42})); },
     "end record disagrees with the frames: checksum mismatch in the whole content"},
    {"frames 1 and 2 swapped",
     [](bytes& c, const layout& l) {
       // Both frames are copied out before anything is overwritten. Together they fill the same
       // span in either order, so frame 3 and all after it stay put, and only the places of these
       // two are wrong.
       const bytes first(c.begin() + static_cast<std::ptrdiff_t>(l.frame_at[0]), c.begin() + static_cast<std::ptrdiff_t>(l.frame_at[1]));
       const bytes second(c.begin() + static_cast<std::ptrdiff_t>(l.frame_at[1]), c.begin() + static_cast<std::ptrdiff_t>(l.frame_at[2]));
       bytes swapped = second;
       swapped.insert(swapped.end(), first.begin(), first.end());
       put_record(c, l.frame_at[0], swapped);
     },
     "damaged header of frame 1 (or a frame out of place)"},
    {"frame 2 stating a length over the frame size",
     [](bytes& c, const layout& l) {
       // Encoded as frame 2, so the header is accepted as that frame's and the refusal comes from
       // the length: 4097 is one over the 4096 of the container.
       put_record(c, l.frame_at[1], encode_frame_header({FRAME + 1, 100, 0}, 2));
     },
     "invalid lengths in frame 2 (4097 octets from 100)"},
    {"frame 1 stating more than it decodes to",
     [](bytes& c, const layout& l) {
       // States one octet less than the stream holds. The compressed length is the distance to
       // frame 2 less the header, so the stream itself keeps its extent. The checksum of 0 is not
       // what the refusal rests on: the expected message is that of the overrun.
       frame_header f;
       f.original_length = FRAME - 1;
       f.compressed_length = static_cast<uint32_t>(l.frame_at[1] - l.frame_at[0] - FRAME_HEADER_SIZE);
       f.checksum = 0;
       put_record(c, l.frame_at[0], encode_frame_header(f, 1));
     },
     "stream in frame 1 decodes to more than its 4095 octets"},
    {"trailing data after the end record",
     [](bytes& c, const layout&) { c.insert(c.end(), text_file.begin(), text_file.end()); },
     "trailing data after the end record"},
};

TEST(Container, BadInputIsRefusedWithItsReasonWhateverTheWorkers) {
  const bytes content = sample(5 * FRAME + 123, 6);
  const bytes good = compress(content, small_frames());
  const layout l = layout_of(good);
  for (const damage& d : DAMAGES) {
    SCOPED_TRACE(d.name);
    bytes c = good;
    d.apply(c, l);
    for (unsigned workers : {0u, 3u}) {
      const decoded got = decompress(c, workers);
      EXPECT_NE(got.error.find(d.message), std::string::npos) << "got: " << got.error;
      // What was written before the fault is right as far as it goes.
      ASSERT_LE(got.content.size(), content.size());
      // This form of std::equal reads content as far as got.content reaches, so the size check
      // above has to stop the test first.
      EXPECT_TRUE(std::equal(got.content.begin(), got.content.end(), content.begin()));
    }
  }
}

// One bit of every octet of a small container changed in turn: each change
// is refused, or (in a stream's unused last bits) decodes to the exact
// content; never anything else, and the same with workers.
TEST(Container, NoSingleOctetChangeGivesWrongContent) {
  // Frames of 1024 cut the 3000 octets into three, of 1024, 1024 and 952, so the loop below meets
  // three frame headers and three streams.
  container_header h;
  h.frame_size = 1024;
  const bytes content = sample(3000, 7);
  const bytes good = compress(content, h);
  size_t refused = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    bytes c = good;
    c[at] ^= static_cast<uint8_t>(1u << (at % 8));
    const decoded one = decompress(c, 0);
    const decoded many = decompress(c, 2);
    // Partial content is compared as well as the message, so with workers a refusal must come
    // after exactly the same octets.
    ASSERT_EQ(one.error, many.error) << "octet " << at;
    ASSERT_EQ(one.content, many.content) << "octet " << at;
    if (one.error.empty()) {
      ASSERT_EQ(one.content, content) << "octet " << at << " decoded to other content";
    } else {
      ++refused;
    }
  }
  // Only the last bits of each of the three streams, which no codeword
  // reads (up to two octets of them), may change unseen.
  EXPECT_GE(refused, good.size() - 3 * 2);
}

}  // namespace
