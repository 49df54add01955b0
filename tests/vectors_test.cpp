// The compress vectors in tests/vectors: every row for each program it names,
// under that program's escape rule: the stream byte for byte, the counters,
// the stream length from the counters, and the decode back. The decode
// vectors are rows of the table in decoder_cases_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/checked_run.h"
#include "support/core_run.h"
#include "support/vector_table.h"

namespace {

using namespace zorv_test;

// The escape rule of the program a row names.
zorv::escape_rule escape_of(const std::string& program) {
  if (program == "zorv4") return zorv::escape_rule::mod_256;
  EXPECT_EQ(program, "zorv4p") << "unknown program";
  return zorv::escape_rule::mod_alphabet;
}

TEST(Vectors, CompressRows) {
  vector_table t;
  ASSERT_TRUE(read_vector_table("vectors.tsv", t)) << "missing " << VECTOR_DIR << "vectors.tsv";
  ASSERT_FALSE(t.rows.empty()) << "vectors.tsv has no rows";
  for (const auto& row : t.rows) {
    const std::string id = t.get(row, "id");
    octets input, expected;
    ASSERT_TRUE(read_vector_file(t.get(row, "input"), input)) << id << ": missing input";
    ASSERT_TRUE(read_vector_file(t.get(row, "stream"), expected)) << id << ": missing stream";
    ASSERT_EQ(expected.size(), std::stoull(t.get(row, "stream_len"))) << id;
    const int64_t bytes_in = std::stoll(t.get(row, "bytes_in"));
    const int64_t bytes_out = std::stoll(t.get(row, "bytes_out"));
    const std::vector<std::string> programs = split(t.get(row, "programs"), ' ');
    ASSERT_FALSE(programs.empty()) << id;
    for (const std::string& program : programs) {
      SCOPED_TRACE(id + " / " + program);
      const zorv::params p = make_params(static_cast<uint16_t>(std::stoul(t.get(row, "P1"))),
                                         static_cast<uint16_t>(std::stoul(t.get(row, "P2"))),
                                         static_cast<uint16_t>(std::stoul(t.get(row, "P3"))), escape_of(program));
      const stream_run e = encode_checked(p, input);
      EXPECT_EQ(e.state, zorv::status::finished);
      EXPECT_EQ(e.out.size(), expected.size());
      if (e.out != expected) {
        size_t at = 0;
        while (at < e.out.size() && at < expected.size() && e.out[at] == expected[at]) ++at;
        ADD_FAILURE() << "streams differ from octet " << at;
      }
      EXPECT_EQ(e.octets_in, bytes_in);
      EXPECT_EQ(e.report_bytes_out, bytes_out);
      const command_counts commands = count_commands(p, expected);
      EXPECT_TRUE(commands.decoded);
      EXPECT_EQ(static_cast<int64_t>(expected.size()), bytes_out + commands.uncounted())
          << commands.eid << " EID, " << commands.ecm << " ECM";

      const stream_run d = decode_checked(p, expected);
      EXPECT_EQ(d.state, zorv::status::finished) << "error " << d.error_value;
      EXPECT_TRUE(d.out == reduced(input, p.char_bits)) << "decoded output differs";
    }
  }
}

}  // namespace
