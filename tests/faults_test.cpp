// Both programs against hostile surroundings: outputs that cannot be written,
// inputs that cannot be read, one file under two names, missing folders and
// damaged streams. A program must end with the right status and never die
// of a signal, and must not destroy its input.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/generators.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using zorv_test::process_result;
using zorv_test::read_file;
using zorv_test::run_process;
using zorv_test::temp_dir;
using zorv_test::write_file;

struct program_under_test {
  const char* name;
  const char* path;
};

const program_under_test PROGRAMS[] = {{"zorv4", ZORV4_BIN}, {"zorv4p", ZORV4P_BIN}};

const std::string OPEN_ERROR_LINE = "Error in opening file\n";

// Seeded stretches of text and of random octets: streams that use both modes.
std::string sample_data(size_t size, uint32_t seed) { return zorv_test::as_string(zorv_test::mixture(size, seed)); }

void expect_clean_end(const process_result& r) {
  EXPECT_TRUE(r.exited) << "ended by " << describe_end(r);
  EXPECT_EQ(r.err, "");
}

// ---- Outputs and inputs that fail ----

// The run stops at the first failed write: one line says so, no run time and
// no report follow, and the status is 255.
TEST(Faults, OutputOnFullDeviceStopsWithAMessageAnd255) {
  const std::string write_error = "Error in writing output file\n";
  for (const program_under_test& prog : PROGRAMS) {
    SCOPED_TRACE(prog.name);
    temp_dir dir;
    // Larger than any stdio buffer, so writes fail while coding, not only at close.
    write_file(dir / "in.bin", sample_data(300000, 1));
    process_result r = run_process(prog.path, {"in.bin", "/dev/full"}, dir.path);
    expect_clean_end(r);
    EXPECT_EQ(r.status, 255);
    ASSERT_GE(r.out.size(), write_error.size());
    EXPECT_EQ(r.out.substr(r.out.size() - write_error.size()), write_error);
    EXPECT_EQ(r.out.find("Run time "), std::string::npos);
    EXPECT_EQ(r.out.find("Statistics"), std::string::npos);

    ASSERT_EQ(run_process(prog.path, {"in.bin", "in.cmp"}, dir.path).status, 0);
    r = run_process(prog.path, {"-d", "in.cmp", "/dev/full"}, dir.path);
    expect_clean_end(r);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.find("Run time "), std::string::npos);
    ASSERT_GE(r.out.size(), write_error.size());
    EXPECT_EQ(r.out.substr(r.out.size() - write_error.size()), write_error);
  }
}

TEST(Faults, InputThatIsAFolderEndsWith255) {
  for (const program_under_test& prog : PROGRAMS) {
    for (const bool decode : {false, true}) {
      SCOPED_TRACE(std::string(prog.name) + (decode ? " decode" : " compress"));
      temp_dir dir;
      fs::create_directory(dir / "folder");
      std::vector<std::string> args{"folder", "out.bin"};
      if (decode) args.insert(args.begin(), "-d");
      const process_result r = run_process(prog.path, args, dir.path);
      expect_clean_end(r);
      EXPECT_EQ(r.status, 255);
    }
  }
}

// ---- One file under two names ----

// How the output name reaches the input file.
struct alias_row {
  const char* name;
  const char* input;   // as typed
  const char* output;  // as typed
  // Made in the folder before the run; "data" is the real file.
  void (*make)(const fs::path& dir);
};

void nothing_more(const fs::path&) {}
void symlink_out_to_in(const fs::path& d) { fs::create_symlink("data", d / "link"); }
void hard_link(const fs::path& d) { fs::create_hard_link(d / "data", d / "twin"); }
void subfolder_symlink(const fs::path& d) {
  fs::create_directory(d / "sub");
  fs::create_symlink("../data", d / "sub" / "link");
}

const alias_row ALIAS_ROWS[] = {
    {"same_name", "data", "data", nothing_more},
    {"same_file_other_spelling", "data", "./data", nothing_more},
    {"output_symlink_to_input", "data", "link", symlink_out_to_in},
    {"input_symlink_to_output", "link", "data", symlink_out_to_in},
    {"symlink_in_other_folder", "data", "sub/link", subfolder_symlink},
    {"hard_link", "data", "twin", hard_link},
    {"hard_link_as_input", "twin", "data", hard_link},
};

TEST(Faults, InputAndOutputTheSameFileIsAnOpeningErrorAndKeepsTheInput) {
  const std::string data = sample_data(20000, 2);
  for (const program_under_test& prog : PROGRAMS) {
    // The decode case starts from a real stream, so a run that went ahead
    // would change the file.
    temp_dir scratch;
    write_file(scratch / "plain", data);
    ASSERT_EQ(run_process(prog.path, {"plain", "stream"}, scratch.path).status, 0);
    const std::string stream = read_file(scratch / "stream");

    for (const alias_row& row : ALIAS_ROWS) {
      for (const bool decode : {false, true}) {
        SCOPED_TRACE(std::string(prog.name) + " " + row.name + (decode ? " decode" : " compress"));
        temp_dir dir;
        const std::string& content = decode ? stream : data;
        write_file(dir / "data", content);
        row.make(dir.path);
        std::vector<std::string> args{row.input, row.output};
        if (decode) args.insert(args.begin(), "-d");

        const process_result r = run_process(prog.path, args, dir.path);
        expect_clean_end(r);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(OPEN_ERROR_LINE), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("compressing"), std::string::npos);
        EXPECT_EQ(r.out.find("decoding"), std::string::npos);
        EXPECT_TRUE(read_file(dir / "data") == content) << "the input was changed";
      }
    }
  }
}

// ---- Fallback names ----

TEST(Faults, OutputInMissingFolderFallsBackToTheFixedName) {
  const std::string data = sample_data(5000, 3);
  for (const program_under_test& prog : PROGRAMS) {
    SCOPED_TRACE(prog.name);
    temp_dir dir;
    write_file(dir / "in.bin", data);
    process_result r = run_process(prog.path, {"in.bin", "no/such/folder/out.cmp"}, dir.path);
    expect_clean_end(r);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(fs::exists(dir / "temp.cmp"));
    EXPECT_FALSE(fs::exists(dir / "no"));

    fs::rename(dir / "temp.cmp", dir / "in.cmp");
    r = run_process(prog.path, {"-d", "in.cmp", "no/such/folder/out.bin"}, dir.path);
    expect_clean_end(r);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(fs::exists(dir / "temp.dec"));
    EXPECT_TRUE(read_file(dir / "temp.dec") == data);
    EXPECT_FALSE(fs::exists(dir / "temp.cmp"));
  }
}

// The fallback name may be the input itself: that is the same-file error
// too, and the input survives.
TEST(Faults, FallbackThatIsTheInputKeepsTheInput) {
  const std::string data = sample_data(5000, 4);
  struct row {
    const char* name;
    std::vector<std::string> args;
    const char* input;
  };
  const row rows[] = {
      {"compress_temp_cmp", {"temp.cmp", "no/folder/x"}, "temp.cmp"},
      {"decode_temp_dec", {"-d", "temp.dec", "no/folder/x"}, "temp.dec"},
      // The missing input falls back to temp.cmp, which is the named output.
      {"decode_missing_input_into_temp_cmp", {"-d", "gone.cmp", "temp.cmp"}, "temp.cmp"},
  };
  for (const program_under_test& prog : PROGRAMS) {
    for (const row& rw : rows) {
      SCOPED_TRACE(std::string(prog.name) + " " + rw.name);
      temp_dir dir;
      write_file(dir / rw.input, data);
      const process_result r = run_process(prog.path, rw.args, dir.path);
      expect_clean_end(r);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find(OPEN_ERROR_LINE), std::string::npos) << r.out;
      EXPECT_TRUE(read_file(dir / rw.input) == data) << "the input was changed";
      EXPECT_EQ(zorv_test::list_dir(dir.path), std::vector<std::string>{rw.input});
    }
  }
}

// ---- Damaged streams ----

const std::string CODEWORD_ERROR_TAIL = "Values of P1 and P2 correct ?\n";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_prefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// A decode run over a damaged stream ends normally or with the codeword
// error (its two lines last), never any other way.
void expect_normal_or_codeword_error(const process_result& r) {
  expect_clean_end(r);
  if (r.status == 1) {
    EXPECT_TRUE(ends_with(r.out, CODEWORD_ERROR_TAIL)) << r.out;
    EXPECT_NE(r.out.find("Invalid codeword "), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Run time "), std::string::npos) << r.out;
  }
}

struct stream_case {
  const char* name;
  std::vector<std::string> options;
};

const stream_case STREAM_CASES[] = {
    {"defaults", {}},
    {"small_dictionary", {"-P1=512", "-P2=6"}},
};

// Compresses data in dir with the case's options; the stream, or empty on failure.
std::string compress_in(const program_under_test& prog, const stream_case& c, const temp_dir& dir,
                        const std::string& data) {
  write_file(dir / "in.bin", data);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"in.bin", "full.cmp"});
  if (run_process(prog.path, args, dir.path).status != 0) return {};
  return read_file(dir / "full.cmp");
}

// Decodes the file `name` in dir with the case's options into out.bin.
process_result decode_in(const program_under_test& prog, const stream_case& c, const temp_dir& dir,
                         const std::string& name) {
  std::vector<std::string> args{"-d"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {name, "out.bin"});
  return run_process(prog.path, args, dir.path);
}

TEST(Faults, TruncatedStreamDecodesToAPrefix) {
  const std::string data = sample_data(60000, 5);
  for (const program_under_test& prog : PROGRAMS) {
    for (const stream_case& c : STREAM_CASES) {
      temp_dir dir;
      const std::string stream = compress_in(prog, c, dir, data);
      ASSERT_GT(stream.size(), 100u);

      std::mt19937 rng(6);
      std::vector<size_t> cuts{0, 1, 2, 3, stream.size() / 2, stream.size() - 2, stream.size() - 1};
      for (int i = 0; i < 12; ++i) cuts.push_back(rng() % stream.size());
      for (const size_t cut : cuts) {
        SCOPED_TRACE(std::string(prog.name) + " " + c.name + " cut at " + std::to_string(cut));
        write_file(dir / "cut.cmp", stream.substr(0, cut));
        expect_normal_or_codeword_error(decode_in(prog, c, dir, "cut.cmp"));
        const std::string out = read_file(dir / "out.bin");
        EXPECT_TRUE(is_prefix(out, data))
            << "decoded " << out.size() << " octets that are not the start of the input";
      }
    }
  }
}

TEST(Faults, BitFlippedStreamEndsNormallyOrWithTheCodewordError) {
  const std::string data = sample_data(60000, 7);
  for (const program_under_test& prog : PROGRAMS) {
    for (const stream_case& c : STREAM_CASES) {
      temp_dir dir;
      const std::string stream = compress_in(prog, c, dir, data);
      ASSERT_FALSE(stream.empty());

      std::mt19937 rng(8);
      for (int i = 0; i < 25; ++i) {
        const size_t at = rng() % stream.size();
        const int bit = static_cast<int>(rng() % 8);
        SCOPED_TRACE(std::string(prog.name) + " " + c.name + " bit " + std::to_string(bit) +
                     " of octet " + std::to_string(at));
        std::string damaged = stream;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
        write_file(dir / "bad.cmp", damaged);
        expect_normal_or_codeword_error(decode_in(prog, c, dir, "bad.cmp"));
      }
    }
  }
}

}  // namespace
