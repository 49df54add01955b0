// The conformance vectors in tests/vectors: every compress row for each
// program it names (stream byte for byte, counters, decode back, stream
// length from the counters), and every decode row for both programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/params.h"
#include "support/codec_run.h"

namespace {

using zorv_test::bytes;
using zorv_test::decode_all;
using zorv_test::encode_all;
using zorv_test::hex;
using zorv_test::make_params;

const std::string vector_dir = std::string(ZORV_TEST_DIR) + "/vectors/";

bool read_file(const std::string& path, bytes& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) fields.push_back(field);
  return fields;
}

// Rows of a tab-separated file with a header line, as column -> value.
struct table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string get(const std::vector<std::string>& row, const std::string& column) const {
    for (size_t i = 0; i < header.size(); ++i) {
      if (header[i] == column) return i < row.size() ? row[i] : "";
    }
    ADD_FAILURE() << "no column " << column;
    return "";
  }
};

bool read_table(const std::string& path, table& t) {
  std::ifstream f(path);
  if (!f) return false;
  std::string line;
  if (!std::getline(f, line)) return false;
  t.header = split(line, '\t');
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) t.rows.push_back(split(line, '\t'));
  }
  return true;
}

zorv::params row_params(const table& t, const std::vector<std::string>& row, zorv::escape_rule f) {
  return make_params(static_cast<uint16_t>(std::stoul(t.get(row, "P1"))),
                     static_cast<uint16_t>(std::stoul(t.get(row, "P2"))),
                     static_cast<uint16_t>(std::stoul(t.get(row, "P3"))), f);
}

// The escape rule of the program a row names.
zorv::escape_rule program_named(const std::string& name) {
  if (name == "zorv4") return zorv::escape_rule::mod_256;
  EXPECT_EQ(name, "zorv4p") << "unknown program";
  return zorv::escape_rule::mod_alphabet;
}

// The EID and ECM commands in a stream, counted by the decoder core.
struct command_counts {
  uint64_t eid = 0, ecm = 0;
  bool failed = false;
};

command_counts count_commands(const bytes& stream, const zorv::params& p) {
  auto d = std::make_unique<zorv::decoder_state>();
  command_counts c;
  zorv::decoder_start(*d, p);
  if (d->state != zorv::status::ok) {
    c.failed = true;
    return c;
  }
  zorv::octet_reader in{stream.data(), stream.data() + stream.size()};
  uint8_t room[4096];
  while (d->state == zorv::status::ok) {
    uint8_t* out = room;
    const uint8_t* before = in.next;
    zorv::decode_some(*d, in, out, room + sizeof room);
    if (in.next == in.end && out == room) break;  // all input taken and nothing more to hand out
    if (in.next == before && out == room) break;  // no progress
  }
  zorv::decoder_finish(*d, {});
  c.eid = d->eid_count;
  c.ecm = d->ecm_count;
  c.failed = d->state != zorv::status::finished;
  return c;
}

TEST(Vectors, CompressRows) {
  table t;
  ASSERT_TRUE(read_table(vector_dir + "vectors.tsv", t)) << "missing " << vector_dir << "vectors.tsv";
  ASSERT_FALSE(t.rows.empty()) << "vectors.tsv has no rows";
  size_t checked = 0;
  for (const auto& row : t.rows) {
    const std::string id = t.get(row, "id");
    bytes input, expected;
    ASSERT_TRUE(read_file(vector_dir + t.get(row, "input"), input)) << id << ": missing input";
    ASSERT_TRUE(read_file(vector_dir + t.get(row, "stream"), expected)) << id << ": missing stream";
    ASSERT_EQ(expected.size(), std::stoull(t.get(row, "stream_len"))) << id;
    const int64_t bytes_in = std::stoll(t.get(row, "bytes_in"));
    const int64_t bytes_out = std::stoll(t.get(row, "bytes_out"));
    const std::vector<std::string> programs = split(t.get(row, "programs"), ' ');
    ASSERT_FALSE(programs.empty()) << id;
    for (const std::string& name : programs) {
      SCOPED_TRACE(id + " / " + name);
      const zorv::params p = row_params(t, row, program_named(name));
      const zorv_test::encoded e = encode_all(input, p);
      ASSERT_TRUE(e.ok);
      EXPECT_EQ(e.stream.size(), expected.size());
      if (e.stream != expected) {
        size_t at = 0;
        while (at < e.stream.size() && at < expected.size() && e.stream[at] == expected[at]) ++at;
        ADD_FAILURE() << "streams differ from octet " << at;
      }
      EXPECT_EQ(e.bytes_in, bytes_in);
      EXPECT_EQ(e.bytes_out, bytes_out);

      const zorv_test::decoded d = decode_all(expected, p);
      EXPECT_FALSE(d.failed) << "error " << d.error;
      EXPECT_TRUE(d.output == zorv_test::reduced(input, p.char_bits)) << "decoded output differs";

      const command_counts c = count_commands(expected, p);
      EXPECT_FALSE(c.failed);
      EXPECT_EQ(static_cast<int64_t>(expected.size()),
                bytes_out + static_cast<int64_t>(c.eid + 2 * c.ecm))
          << c.eid << " EID, " << c.ecm << " ECM";
      ++checked;
    }
  }
  EXPECT_GE(checked, t.rows.size());
}

TEST(Vectors, DecodeRows) {
  table t;
  ASSERT_TRUE(read_table(vector_dir + "decode.tsv", t)) << "missing " << vector_dir << "decode.tsv";
  ASSERT_FALSE(t.rows.empty()) << "decode.tsv has no rows";
  for (const auto& row : t.rows) {
    const std::string id = t.get(row, "id");
    bytes stream, output;
    ASSERT_TRUE(read_file(vector_dir + t.get(row, "stream"), stream)) << id << ": missing stream";
    ASSERT_TRUE(read_file(vector_dir + t.get(row, "output"), output)) << id << ": missing output";
    const std::string error = t.get(row, "error");
    for (zorv::escape_rule f : {zorv::escape_rule::mod_256, zorv::escape_rule::mod_alphabet}) {
      SCOPED_TRACE(id + " / " + zorv_test::escape_name(f));
      const zorv::params p = row_params(t, row, f);
      for (size_t piece : {SIZE_MAX, size_t{1}}) {
        const zorv_test::decoded d = decode_all(stream, p, piece);
        EXPECT_EQ(hex(d.output), hex(output)) << "pieces of " << piece;
        if (error == "-") {
          EXPECT_FALSE(d.failed) << "error " << d.error;
        } else {
          EXPECT_TRUE(d.failed);
          EXPECT_EQ(d.error, std::stoul(error));
        }
      }
    }
  }
}

}  // namespace
