// Writes the hand-made seed inputs of the fuzz targets into the corpus
// folders: valid streams of small inputs under each parameter header, the
// malformed streams whose outcome is pinned, the decode vectors under the
// default header, and argument lists for the option parser.
//
//   fuzz_make_seeds SOURCE_DIR   (the repository root)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/bits.h"
#include "codec/stream.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/core_run.h"
#include "tests/support/stream_run.h"
#include "zorv/zorv.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

struct param_set {
  const char* name;
  uint16_t dict_size, max_string_len, char_bits;
  zorv::escape_rule escape;
};

const param_set PARAM_SETS[] = {
    {"default", 2048, 32, 8, zorv::escape_rule::mod_alphabet},
    {"small", 512, 6, 8, zorv::escape_rule::mod_alphabet},
    {"long", 1024, 250, 8, zorv::escape_rule::mod_256},
    {"seven", 2048, 32, 7, zorv::escape_rule::mod_alphabet},
    {"seven-zorv4", 2048, 32, 7, zorv::escape_rule::mod_256},
    {"four", 600, 10, 4, zorv::escape_rule::mod_alphabet},
    {"one", 512, 32, 1, zorv::escape_rule::mod_alphabet},
    {"wide", 65535, 32, 8, zorv::escape_rule::mod_alphabet},
};

// Small inputs that reach the mode switches, escapes and reclaiming.
std::vector<std::pair<const char*, bytes>> sample_inputs() {
  std::vector<std::pair<const char*, bytes>> s;
  bytes ab;
  for (int i = 0; i < 50; ++i) ab.insert(ab.end(), {0x61, 0x62});
  s.emplace_back("ab-x50", ab);
  s.emplace_back("escapes", bytes{0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF, 0x32, 0x00, 0x32});
  const std::string text =
      "the link sends what the dictionary names; the dictionary names what the link has sent. "
      "the link sends what the dictionary names; the dictionary names what the link has sent.";
  s.emplace_back("text", bytes(text.begin(), text.end()));
  bytes run(300, 0x00);
  s.emplace_back("zero-run", run);
  // Seeded varied data, enough to fill a 512-entry dictionary and reclaim.
  bytes varied;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    varied.push_back(static_cast<uint8_t>("abcdefgh"[(x >> 16) % 8] + (i / 500)));
  }
  s.emplace_back("varied", varied);
  return s;
}

bytes header(const param_set& p, uint8_t first = 0, uint8_t second = 0, uint8_t flush_rate = 0,
             uint32_t seed = 0) {
  return zorv_fuzz::header_octets(p.dict_size, p.max_string_len, p.char_bits, p.escape, first, second,
                                  flush_rate, seed);
}

bytes compress(const param_set& s, const bytes& data) {
  return zorv_test::encode_run({s.dict_size, s.max_string_len, s.char_bits, s.escape}, data).out;
}

bytes cat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void write(const fs::path& dir, const std::string& name, const bytes& b) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                    static_cast<std::streamsize>(b.size()));
}

bytes read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The crafted streams below run in compressed mode under 512 nodes and
// 8-bit characters, where every codeword has 9 bits.
const param_set FULL_512{"full-512", 512, 32, 8, zorv::escape_rule::mod_alphabet};
constexpr uint16_t FIRST_ENTRY = 259;
constexpr uint16_t LAST_ENTRY = 511;

// ECM and the codewords; then ETM, fill and one transparent character, or
// with `open_end` only the fill, which no codeword reads.
bytes compressed_stream(const std::vector<uint16_t>& codes, bool open_end = false) {
  bytes s{zorv::ESCAPE_START, zorv::ECM};
  s.resize(s.size() + codes.size() * 2 + 4);
  uint8_t* out = s.data() + 2;
  zorv::packer pk;
  for (uint16_t code : codes) zorv::put_code(pk, code, 9, out);
  if (!open_end) zorv::put_code(pk, zorv::ETM, 9, out);
  zorv::put_code(pk, 0, 0, out);
  if (!open_end) *out++ = 0x41;
  s.resize(static_cast<size_t>(out - s.data()));
  return s;
}

// Single characters 0..252 make the entries 259..510 (i, i + 1); the
// codeword 259 then makes the last one, 511, and the dictionary, now full,
// reclaims the first leaf after it, which is 259 itself.
std::vector<uint16_t> fill_then_reclaim_259() {
  std::vector<uint16_t> codes;
  for (uint16_t x = 0; x <= 252; ++x) codes.push_back(3 + x);
  codes.push_back(FIRST_ENTRY);
  return codes;
}

// After fill_then_reclaim_259, the next codeword's entry extends 259 and
// lands in slot 259: an entry that is its own parent, which no encoder
// makes. Codeword 259 then spells that loop, which must stop at
// max_string_len characters.
bytes self_parent_stream() {
  std::vector<uint16_t> codes = fill_then_reclaim_259();
  for (uint16_t code : {3 + 5, 259, 3 + 7}) codes.push_back(code);
  return compressed_stream(codes);
}

// What the decoder core's dictionary looks like after a stream, from the
// parent links alone: which entries are defined and which have children.
struct dict_picture {
  uint16_t free_slot;
  std::vector<bool> defined, leaf;
  std::vector<uint16_t> parent;
  std::vector<uint8_t> ch;

  uint8_t first_char(uint16_t v) const {
    for (int steps = 0; v >= FIRST_ENTRY && steps < 250; ++steps) v = parent[v];
    return ch[v];
  }
  bool has_child(uint16_t v, uint8_t x) const {
    for (uint32_t e = FIRST_ENTRY; e <= LAST_ENTRY; ++e) {
      if (defined[e] && parent[e] == v && ch[e] == x) return true;
    }
    return false;
  }
  // The first leaf after `from` in circular order, not `from` itself; 0 when none.
  uint16_t leaf_after(uint16_t from) const {
    for (uint32_t k = 1; k < LAST_ENTRY - FIRST_ENTRY + 1u; ++k) {
      const uint16_t e = static_cast<uint16_t>(FIRST_ENTRY + (from - FIRST_ENTRY + k) % (LAST_ENTRY - FIRST_ENTRY + 1));
      if (leaf[e]) return e;
    }
    return 0;
  }
};

dict_picture decode_and_look(const std::vector<uint16_t>& codes) {
  zorv_test::core_decoder c =
      zorv_test::start_core_decoder({FULL_512.dict_size, FULL_512.max_string_len, FULL_512.char_bits, FULL_512.escape});
  zorv_test::core_decode(c, compressed_stream(codes, true));
  const zorv_test::core_view d = zorv_test::probe(c);
  dict_picture pic{d.dict.free_slot, std::vector<bool>(512), std::vector<bool>(512),
                   std::vector<uint16_t>(512), std::vector<uint8_t>(512)};
  for (uint32_t v = 0; v < 512; ++v) {
    pic.parent[v] = d.dict.nodes[v].parent;
    pic.ch[v] = d.dict.nodes[v].ch;
    pic.defined[v] = v >= FIRST_ENTRY && pic.parent[v] != zorv::NO_NODE;
  }
  for (uint32_t v = FIRST_ENTRY; v <= LAST_ENTRY; ++v) pic.leaf[v] = pic.defined[v];
  for (uint32_t v = FIRST_ENTRY; v <= LAST_ENTRY; ++v) {
    if (pic.defined[v]) pic.leaf[pic.parent[v]] = false;
  }
  return pic;
}

// The self-parent step over and over: decode y, the first leaf after the
// free slot, so that the entry made for it reclaims y; then a character c
// whose entry extends y into y's own slot. Each round takes one leaf away
// for good. c is one without a child of the next y's first character, so
// that the next round's entry is made. The rounds stop when the free slot is
// the only entry without children; the entry made next is then the only
// leaf, and the dictionary reclaims it at once.
bytes last_leaf_stream() {
  std::vector<uint16_t> codes = fill_then_reclaim_259();
  codes.push_back(3 + 255);
  for (;;) {
    const dict_picture before = decode_and_look(codes);
    const uint16_t y = before.leaf_after(before.free_slot);
    if (y == 0) break;
    codes.push_back(y);
    codes.push_back(3);
    const dict_picture after = decode_and_look(codes);
    const uint16_t next_y = after.leaf_after(after.free_slot);
    if (next_y == 0) break;
    uint16_t c = 0;
    while (c < 255 && after.has_child(3 + c, after.first_char(next_y))) ++c;
    codes.back() = 3 + c;
  }
  // The newest entry reclaimed at once, then the state after it spelled and extended.
  for (uint16_t code : {FIRST_ENTRY, uint16_t{3 + 9}, LAST_ENTRY}) codes.push_back(code);
  return compressed_stream(codes);
}

void decode_seeds(const fs::path& root) {
  const fs::path dir = root / "fuzz/corpus/fuzz_decode";
  const param_set& def = PARAM_SETS[0];
  for (const param_set& p : PARAM_SETS) {
    for (const auto& [name, data] : sample_inputs()) {
      // Cut into small pieces with little room, so the seeds start on the cut paths.
      write(dir, std::string("valid-") + name + "-" + p.name, cat(header(p, 0x53, 0, 0, 7), compress(p, data)));
    }
  }
  // The malformed streams whose outcome is pinned.
  const std::pair<const char*, bytes> malformed[] = {
      {"lone-escape", {0x00}},
      {"escape-then-5", {0x41, 0x00, 0x05}},
      {"ecm-stepup", {0x00, 0x00, 0x02, 0x00}},
      {"ecm-undefined-entry", {0x00, 0x00, 0x03, 0x01}},
      {"reset-after-escaped", {0x00, 0x01, 0x33, 0x02, 0x00, 0x01}},
      {"ecm-char-etm", {0x00, 0x00, 0x03, 0x00, 0x00, 0x33, 0x01, 0x41}},
  };
  for (const auto& [name, stream] : malformed) write(dir, std::string("pinned-") + name, cat(header(def), stream));
  write(dir, "crafted-entry-own-parent", cat(header(FULL_512, 0x53, 0, 0, 7), self_parent_stream()));
  write(dir, "crafted-newest-entry-reclaimed", cat(header(FULL_512, 0x53, 0, 0, 7), last_leaf_stream()));
  for (const auto& entry : fs::directory_iterator(root / "tests/vectors/decode")) {
    if (entry.path().extension() != ".cmp") continue;
    write(dir, "vector-" + entry.path().stem().string(), cat(header(def), read(entry.path())));
  }
}

void round_trip_seeds(const fs::path& root) {
  const fs::path dir = root / "fuzz/corpus/fuzz_round_trip";
  for (const param_set& p : PARAM_SETS) {
    for (const auto& [name, data] : sample_inputs()) {
      write(dir, std::string("plain-") + name + "-" + p.name, cat(header(p), data));
    }
    // Cut pieces, tight room and frequent flushes.
    write(dir, std::string("cut-text-") + p.name, cat(header(p, 0x36, 0x25, 0x60, 99), sample_inputs()[2].second));
  }
}

void option_seeds(const fs::path& root) {
  const fs::path dir = root / "fuzz/corpus/fuzz_options";
  const std::pair<const char*, std::vector<std::string>> lists[] = {
      {"modes", {"-c", "-d", "-o", "-compress", "-D"}},
      {"limits", {"-P1=512", "-P1=511", "-p2=6", "-P2=250", "-P2=251", "-P3=8", "-P3=0", "-P3=9"}},
      {"numbers", {"-P1= \t+2048x", "-P1=-1", "-P1=", "-P1=65536512", "-P2=-65530"}},
      {"unknown", {"-h", "-?", "-p", "-P4=5", "-P12=5", "-", "-x"}},
  };
  // Arguments are separated by NUL octets.
  for (const auto& [name, args] : lists) {
    bytes b;
    for (const std::string& a : args) {
      if (!b.empty()) b.push_back(0);
      b.insert(b.end(), a.begin(), a.end());
    }
    write(dir, name, b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds SOURCE_DIR\n");
    return 2;
  }
  const fs::path root(argv[1]);
  decode_seeds(root);
  round_trip_seeds(root);
  option_seeds(root);
  return 0;
}
