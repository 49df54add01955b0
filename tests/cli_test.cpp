// Both programs run as processes: what the command line does, what they print
// to the character, their exit status and the files they leave behind.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/vector_table.h"

namespace {

using zorv_test::process_result;
using zorv_test::run_process;
using zorv_test::temp_dir;

struct program_under_test {
  const char* name;
  const char* path;
  bool has_display;  // zorv4 draws the live ratio bar while compressing
};

const program_under_test ZORV4{"zorv4", ZORV4_BIN, true};
const program_under_test ZORV4P{"zorv4p", ZORV4P_BIN, false};

// ---- The console texts, written out as the programs must print them ----

const std::string BANNER =
    "\nImproved Ziv Lempel Data Compression Algorithm\n"
    "zorv version " ZORV_PROJECT_VERSION ", free software under the MIT License\n";

const std::string USAGE =
    "ZORV Data Compression Demonstration Program\n"
    "Copyright (c) 2026 the zorv authors\n"
    "Distributed under the MIT License, see the LICENSE file\n"
    "\nInput format .... zorv4 [-c/-d] [-P1=nnnn] [-P2=nnn] infile outfile\n"
    "where c = compress (default)\n"
    "      d = decode\n"
    "      P1 is the dictionary size (>511, default 2048)\n"
    "      P2 is the maximum string length (>6, default 32)\n";

const std::string ARGUMENT_ERROR = "Command argument error\n" + USAGE;
const std::string OPEN_ERROR = "Error in opening file\n" + USAGE;
const std::string MEMORY_ERROR =
    "Error in memory allocation\n"
    "Excessive dictionary size selected?\n";
const std::string DICT_SIZE_ERROR = "Error - dictionary size < 512 selected \n";
const std::string STRING_LEN_ERROR = "Error - invalid maximum string length \n";
const std::string CHAR_SIZE_ERROR = "Error - invalid character size \n";
const std::string NO_DISPLAY = "Display option .. -o .. not available\n";
const std::string WRITE_ERROR = "Error in writing output file\n";

std::string unknown_option(char letter) {
  return std::string("Error - unknown command line option ") + letter + "\n";
}

std::string codeword_error(unsigned value) {
  return "Invalid codeword " + std::to_string(value) + " received\nValues of P1 and P2 correct ?\n";
}

// Placeholders in expected texts: the run time (any number of seconds), and
// the parts that only zorv4 prints.
const std::string ANY_SECONDS = "Run time {T} seconds\n";
const std::string SCALE = "{SCALE}";
// The one mode test of 0x61 0x62 x 50: window 544 bits as octets, 162 as
// codewords (ratio 3.36, 18 columns), run so far 68 in, 68 out ('|' in column 5).
const std::string AB50_BAR = "{AB50_BAR}";
// The same test with 7-bit characters: the codewords are 8 bits wide (144 bits
// for the window), while the bar still counts 8 bits a character (ratio 3.78,
// 20 columns).
const std::string AB50_7BIT_BAR = "{AB50_7BIT_BAR}";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string expected_for(const program_under_test& prog, std::string text) {
  const std::string scale = "                     0    1    2    3    4    5    6    7    8\n";
  const std::string ab50_bar = "\rCompression Ratio .. >>>>>|>>>>>>>>>>>>" + std::string(33, ' ');
  const std::string ab50_7bit_bar =
      "\rCompression Ratio .. >>>>>|>>>>>>>>>>>>>>" + std::string(31, ' ');
  text = replace_all(text, SCALE, prog.has_display ? scale : "");
  text = replace_all(text, AB50_7BIT_BAR, prog.has_display ? ab50_7bit_bar : "");
  return replace_all(text, AB50_BAR, prog.has_display ? ab50_bar : "");
}

// The run time is the one part of the output that may vary between runs.
std::string with_any_run_time(const std::string& out) {
  static const std::regex run_time("Run time [0-9]+ seconds\n");
  return std::regex_replace(out, run_time, ANY_SECONDS);
}

std::string report(unsigned dict_size, long bytes_in, long bytes_out, const char* ratio,
                   const char* ratio10, const char* ratio12) {
  std::ostringstream s;
  s << "Dictionary size " << dict_size << " entries\n"
    << "Statistics ..\n"
    << "           .. bytes in " << bytes_in << " \n"
    << "           .. bytes out " << bytes_out << " \n"
    << "           .. effective file compression ratio  " << ratio << " :1\n"
    << "           .. effective on-line compression ratio:-\n"
    << "              assuming 10 bit async character " << ratio10 << " :1\n"
    << "              assuming 12 bit async character " << ratio12 << " :1\n";
  return s.str();
}

// ---- The files a row starts with ----

// Short text with no octet equal to the first escape character (0): it stays
// in transparent mode, so its stream is the text itself.
const std::string SMALL_TEXT = "serial link test\n";

std::string ab50() {
  std::string s;
  for (int i = 0; i < 50; ++i) s += "ab";
  return s;
}

std::string ab50_stream() {
  static const std::string s = zorv_test::read_file(
      std::string(ZORV_TEST_DIR) + "/vectors/streams/ab-x50.P1-2048.P2-32.P3-8.cmp");
  return s;
}

// The named starting files: name in the folder -> content.
std::map<std::string, std::string> fixtures() {
  return {
      {"in.txt", SMALL_TEXT},
      {"Hello.txt", SMALL_TEXT},
      {"ab50.bin", ab50()},
      {"ab50.cmp", ab50_stream()},
      {"temp.cmp", ab50_stream()},
      {"empty.bin", ""},
      {"old.cmp", "contents from an earlier run\n"},
      // 'A', then the escape character followed by an octet that is no command.
      {"bad.cmp", std::string("A\0\x05", 3)},
      // 'A', then the stream ends right after the escape character.
      {"cut.cmp", std::string("A\0", 2)},
  };
}

// ---- Expected outputs of whole runs ----

// SMALL_TEXT's 17 octets go out as they are: the counts are equal.
std::string compress_small(const std::string& name, unsigned dict_size = 2048) {
  return "compressing " + name + "\n" + SCALE + "\n" + ANY_SECONDS +
         report(dict_size, 17, 17, "1.000000", "1.250000", "1.500000");
}

std::string compress_ab50(const std::string& name) {
  return "compressing " + name + "\n" + SCALE + AB50_BAR + "\n" + ANY_SECONDS +
         report(2048, 100, 74, "1.351351", "1.689189", "2.027027");
}

// 0x61 0x62 x 50 with 7-bit characters: the same strings, entries 128 lower
// (142, 142, 144, 143) in 8-bit codewords, and FLUSH ends on an octet boundary.
std::string ab50_7bit_stream() { return ab50().substr(0, 68) + std::string("\0\0\x8E\x8E\x90\x8F\x01", 7); }

std::string compress_ab50_7bit(const std::string& name) {
  return "compressing " + name + "\n" + SCALE + AB50_7BIT_BAR + "\n" + ANY_SECONDS +
         report(2048, 100, 73, "1.369863", "1.712329", "2.054795");
}

std::string decode_line(const std::string& name) {
  return "decoding file " + name + "\n" + ANY_SECONDS;
}

// ---- The table ----

// A file the folder must hold after the run; no content means any content.
struct file_after {
  std::string name;
  std::optional<std::string> content;
};

struct cli_row {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> given;  // fixture files placed in the folder first
  std::string out;                 // expected standard output, after the banner
  int status;
  std::vector<file_after> after;  // exactly the files in the folder afterwards
};

std::vector<cli_row> cli_rows() {
  const file_after small_in{"in.txt", SMALL_TEXT};
  const file_after ab50_in{"ab50.bin", ab50()};
  const file_after ab50_cmp{"ab50.cmp", ab50_stream()};
  const file_after temp_cmp{"temp.cmp", ab50_stream()};
  auto small_out = [](const std::string& name) { return file_after{name, SMALL_TEXT}; };

  std::vector<cli_row> rows = {
      // No arguments, and help.
      {"no_arguments", {}, {}, ARGUMENT_ERROR, 1, {}},
      {"help_question_mark", {"?x"}, {"in.txt"}, USAGE, 0, {small_in}},
      {"help_word", {"help", "in.txt", "out.cmp"}, {"in.txt"}, USAGE, 0, {small_in}},
      {"help_by_file_name", {"Hello.txt", "out.cmp"}, {"Hello.txt"}, USAGE, 0,
       {{"Hello.txt", SMALL_TEXT}}},
      {"help_before_bad_option", {"?", "-P1=5"}, {}, USAGE, 0, {}},
      {"dash_h_is_unknown", {"-h", "in.txt", "out.cmp"}, {"in.txt"},
       unknown_option('h') + ARGUMENT_ERROR, 1, {small_in}},
      {"dash_question_mark_is_unknown", {"-?", "in.txt", "out.cmp"}, {"in.txt"},
       unknown_option('?') + ARGUMENT_ERROR, 1, {small_in}},

      // Dictionary size.
      {"p1_512_accepted", {"-P1=512", "in.txt", "out.cmp"}, {"in.txt"},
       compress_small("in.txt", 512), 0, {small_in, small_out("out.cmp")}},
      {"p1_511_rejected", {"-P1=511", "in.txt", "out.cmp"}, {"in.txt"},
       DICT_SIZE_ERROR + ARGUMENT_ERROR, 1, {small_in}},
      {"p1_lower_case_1024", {"-p1=1024", "in.txt", "out.cmp"}, {"in.txt"},
       compress_small("in.txt", 1024), 0, {small_in, small_out("out.cmp")}},
      {"p1_trailing_junk_ignored", {"-P1=2048x", "in.txt", "out.cmp"}, {"in.txt"},
       compress_small("in.txt", 2048), 0, {small_in, small_out("out.cmp")}},
      {"p1_no_digits_rejected", {"-P1=", "in.txt", "out.cmp"}, {"in.txt"},
       DICT_SIZE_ERROR + ARGUMENT_ERROR, 1, {small_in}},
      {"p1_minus_one_wraps", {"-P1=-1", "in.txt", "out.cmp"}, {"in.txt"},
       compress_small("in.txt", 65535), 0, {small_in, small_out("out.cmp")}},
      {"p1_blanks_and_plus", {"-P1=  +600", "in.txt", "out.cmp"}, {"in.txt"},
       compress_small("in.txt", 600), 0, {small_in, small_out("out.cmp")}},
      {"p1_tab_before_number", {"-P1=\t700", "in.txt", "out.cmp"}, {"in.txt"},
       compress_small("in.txt", 700), 0, {small_in, small_out("out.cmp")}},
      {"p1_reduced_modulo_65536", {"-P1=70000", "in.txt", "out.cmp"}, {"in.txt"},
       compress_small("in.txt", 4464), 0, {small_in, small_out("out.cmp")}},
      {"p1_reduced_below_512", {"-P1=66047", "in.txt", "out.cmp"}, {"in.txt"},
       DICT_SIZE_ERROR + ARGUMENT_ERROR, 1, {small_in}},

      // Maximum string length.
      {"p2_6_accepted", {"-P2=6", "in.txt", "out.cmp"}, {"in.txt"}, compress_small("in.txt"), 0,
       {small_in, small_out("out.cmp")}},
      {"p2_250_accepted", {"-P2=250", "in.txt", "out.cmp"}, {"in.txt"}, compress_small("in.txt"),
       0, {small_in, small_out("out.cmp")}},
      {"p2_5_rejected", {"-P2=5", "in.txt", "out.cmp"}, {"in.txt"},
       STRING_LEN_ERROR + ARGUMENT_ERROR, 1, {small_in}},
      {"p2_251_rejected", {"-P2=251", "in.txt", "out.cmp"}, {"in.txt"},
       STRING_LEN_ERROR + ARGUMENT_ERROR, 1, {small_in}},

      // Character size. A short input never leaves transparent mode, so the
      // counts are those of the input whatever the character size.
      {"p3_0_rejected", {"-P3=0", "in.txt", "out.cmp"}, {"in.txt"},
       CHAR_SIZE_ERROR + ARGUMENT_ERROR, 1, {small_in}},
      {"p3_9_rejected", {"-P3=9", "in.txt", "out.cmp"}, {"in.txt"},
       CHAR_SIZE_ERROR + ARGUMENT_ERROR, 1, {small_in}},
      {"p3_1_accepted", {"-P3=1", "in.txt", "out.cmp"}, {"in.txt"}, compress_small("in.txt"), 0,
       {small_in, {"out.cmp", std::nullopt}}},
      {"p3_8_accepted", {"-P3=8", "in.txt", "out.cmp"}, {"in.txt"}, compress_small("in.txt"), 0,
       {small_in, small_out("out.cmp")}},

      // Forms of p that are no parameter option.
      {"p_alone_unknown", {"-p", "in.txt", "out.cmp"}, {"in.txt"},
       unknown_option('p') + ARGUMENT_ERROR, 1, {small_in}},
      {"p4_unknown", {"-P4=5", "in.txt", "out.cmp"}, {"in.txt"},
       unknown_option('P') + ARGUMENT_ERROR, 1, {small_in}},
      {"p12_unknown", {"-P12=5", "in.txt", "out.cmp"}, {"in.txt"},
       unknown_option('P') + ARGUMENT_ERROR, 1, {small_in}},
      // A lone dash has no letter to name.
      {"lone_dash_unknown", {"-", "out.cmp"}, {},
       "Error - unknown command line option \n" + ARGUMENT_ERROR, 1, {}},
      {"p1_without_equals_unknown", {"-P1:600", "in.txt", "out.cmp"}, {"in.txt"},
       unknown_option('P') + ARGUMENT_ERROR, 1, {small_in}},

      // The scan stops at the first rejected option: later ones print nothing.
      {"second_unknown_not_looked_at", {"-x", "-y", "in.txt", "out.cmp"}, {"in.txt"},
       unknown_option('x') + ARGUMENT_ERROR, 1, {small_in}},
      {"option_after_rejected_not_looked_at", {"-P1=100", "-P2=1", "in.txt", "out.cmp"},
       {"in.txt"}, DICT_SIZE_ERROR + ARGUMENT_ERROR, 1, {small_in}},
      {"display_option_after_rejected_not_looked_at", {"-Q", "-o", "in.txt", "out.cmp"},
       {"in.txt"}, unknown_option('Q') + ARGUMENT_ERROR, 1, {small_in}},
      // Each repeat is checked as it comes, and the last value wins.
      {"last_p1_wins", {"-P1=1024", "-P1=4096", "in.txt", "out.cmp"}, {"in.txt"},
       compress_small("in.txt", 4096), 0, {small_in, small_out("out.cmp")}},
      {"bad_repeat_rejected", {"-P1=4096", "-P1=100", "in.txt", "out.cmp"}, {"in.txt"},
       DICT_SIZE_ERROR + ARGUMENT_ERROR, 1, {small_in}},

      // The display option and the mode letters.
      {"display_option_continues", {"-o", "in.txt", "out.cmp"}, {"in.txt"},
       NO_DISPLAY + compress_small("in.txt"), 0, {small_in, small_out("out.cmp")}},
      {"display_option_upper_case_then_decode", {"-O", "-d", "ab50.cmp", "out.bin"}, {"ab50.cmp"},
       NO_DISPLAY + decode_line("ab50.cmp"), 0, {ab50_cmp, {"out.bin", ab50()}}},
      {"c_then_d_decodes", {"-c", "-d", "ab50.cmp", "out.bin"}, {"ab50.cmp"},
       decode_line("ab50.cmp"), 0, {ab50_cmp, {"out.bin", ab50()}}},
      {"d_then_c_compresses", {"-d", "-c", "ab50.bin", "out.cmp"}, {"ab50.bin"},
       compress_ab50("ab50.bin"), 0, {ab50_in, {"out.cmp", ab50_stream()}}},
      {"d_after_names_ignored", {"ab50.bin", "out.cmp", "-d"}, {"ab50.bin"},
       compress_ab50("ab50.bin"), 0, {ab50_in, {"out.cmp", ab50_stream()}}},
      {"compress_word", {"-compress", "ab50.bin", "out.cmp"}, {"ab50.bin"},
       compress_ab50("ab50.bin"), 0, {ab50_in, {"out.cmp", ab50_stream()}}},
      {"decode_word_upper_case", {"-Decode", "ab50.cmp", "out.bin"}, {"ab50.cmp"},
       decode_line("ab50.cmp"), 0, {ab50_cmp, {"out.bin", ab50()}}},
      {"extra_names_ignored", {"in.txt", "out.cmp", "third", "fourth"}, {"in.txt"},
       compress_small("in.txt"), 0, {small_in, small_out("out.cmp")}},

      // Missing names and the fallback files.
      {"one_name_compresses_to_temp_cmp", {"in.txt"}, {"in.txt"}, compress_small("in.txt"), 0,
       {small_in, small_out("temp.cmp")}},
      {"one_name_decodes_to_temp_dec", {"-d", "ab50.cmp"}, {"ab50.cmp"}, decode_line("ab50.cmp"), 0,
       {ab50_cmp, {"temp.dec", ab50()}}},
      {"no_names_decodes_temp_cmp", {"-d"}, {"temp.cmp"}, decode_line("temp.cmp"), 0,
       {temp_cmp, {"temp.dec", ab50()}}},
      {"missing_input_decodes_temp_cmp_under_typed_name", {"-d", "gone.cmp", "out.bin"},
       {"temp.cmp"}, decode_line("gone.cmp"), 0, {temp_cmp, {"out.bin", ab50()}}},
      {"no_names_no_temp_cmp", {"-d"}, {}, OPEN_ERROR, 1, {}},
      {"decode_missing_input_no_temp_cmp", {"-d", "gone.cmp", "out.bin"}, {}, OPEN_ERROR, 1,
       {{"out.bin", ""}}},
      {"compress_missing_input_creates_output", {"gone.txt", "out.cmp"}, {}, OPEN_ERROR, 1,
       {{"out.cmp", ""}}},
      {"compress_missing_input_empties_output", {"gone.txt", "old.cmp"}, {"old.cmp"}, OPEN_ERROR, 1,
       {{"old.cmp", ""}}},
      {"compress_missing_only_name", {"gone.txt"}, {}, OPEN_ERROR, 1, {}},

      // Whole runs with known streams and reports.
      {"compress_ab50", {"ab50.bin", "out.cmp"}, {"ab50.bin"}, compress_ab50("ab50.bin"), 0,
       {ab50_in, {"out.cmp", ab50_stream()}}},
      {"decode_ab50", {"-d", "ab50.cmp", "out.bin"}, {"ab50.cmp"}, decode_line("ab50.cmp"), 0,
       {ab50_cmp, {"out.bin", ab50()}}},
      {"compress_empty", {"empty.bin", "out.cmp"}, {"empty.bin"},
       "compressing empty.bin\n" + SCALE + "\n" + ANY_SECONDS +
           report(2048, 0, 0, "1.000000", "1.250000", "1.500000"),
       0, {{"empty.bin", ""}, {"out.cmp", ""}}},
      {"decode_empty", {"-d", "empty.bin", "out.bin"}, {"empty.bin"}, decode_line("empty.bin"), 0,
       {{"empty.bin", ""}, {"out.bin", ""}}},
      {"p3_7_bar_counts_eight_bits_a_character", {"-P3=7", "ab50.bin", "out.cmp"}, {"ab50.bin"},
       compress_ab50_7bit("ab50.bin"), 0, {ab50_in, {"out.cmp", ab50_7bit_stream()}}},

      // A write that fails stops the run with a message and no figures.
      {"compress_to_full_device", {"in.txt", "/dev/full"}, {"in.txt"},
       "compressing in.txt\n" + SCALE + "\n" + WRITE_ERROR, 255, {small_in}},
      {"decode_to_full_device", {"-d", "ab50.cmp", "/dev/full"}, {"ab50.cmp"},
       "decoding file ab50.cmp\n" + WRITE_ERROR, 255, {ab50_cmp}},

      // Malformed streams: the codeword error, and what was decoded stays.
      {"decode_bad_command", {"-d", "bad.cmp", "out.bin"}, {"bad.cmp"},
       "decoding file bad.cmp\n" + codeword_error(5), 1,
       {{"bad.cmp", std::string("A\0\x05", 3)}, {"out.bin", "A"}}},
      {"decode_ends_after_escape", {"-d", "cut.cmp", "out.bin"}, {"cut.cmp"},
       "decoding file cut.cmp\n" + codeword_error(65535), 1,
       {{"cut.cmp", std::string("A\0", 2)}, {"out.bin", "A"}}},
  };
  return rows;
}

void place_fixtures(const temp_dir& dir, const std::vector<std::string>& names) {
  const auto all = fixtures();
  for (const std::string& n : names) zorv_test::write_file(dir / n, all.at(n));
}

struct cli_param {
  cli_row row;
  program_under_test prog;
};

void PrintTo(const cli_param& p, std::ostream* os) { *os << p.row.name << " " << p.prog.name; }

class Cli : public testing::TestWithParam<cli_param> {};

TEST_P(Cli, Row) {
  const cli_row& row = GetParam().row;
  const program_under_test& prog = GetParam().prog;
  temp_dir dir;
  place_fixtures(dir, row.given);

  const process_result r = run_process(prog.path, row.args, dir.path);

  ASSERT_TRUE(r.exited) << describe_end(r);
  EXPECT_EQ(r.status, row.status);
  EXPECT_EQ(with_any_run_time(r.out), expected_for(prog, BANNER + row.out));
  EXPECT_EQ(r.err, "") << "all console output goes to standard output";

  std::vector<std::string> expected_names;
  for (const file_after& f : row.after) expected_names.push_back(f.name);
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(zorv_test::list_dir(dir.path), expected_names);
  for (const file_after& f : row.after) {
    if (!f.content || !std::filesystem::exists(dir / f.name)) continue;
    EXPECT_EQ(zorv_test::read_file(dir / f.name), *f.content) << "content of " << f.name;
  }
}

std::vector<cli_param> all_cli_params() {
  std::vector<cli_param> params;
  for (const cli_row& row : cli_rows()) {
    params.push_back({row, ZORV4});
    params.push_back({row, ZORV4P});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Table, Cli, testing::ValuesIn(all_cli_params()),
                         [](const testing::TestParamInfo<cli_param>& p) {
                           return p.param.row.name + "_" + p.param.prog.name;
                         });

// The memory error for real: raise an address-space limit step by step from
// where the program cannot even be loaded. Between starting up and a complete
// run there must be limits at which the dictionary alone cannot be had, and
// each run past the start must end as a whole run or as exactly the memory
// error.
TEST(CliMemory, DictionaryThatDoesNotFitGivesTheMemoryError) {
  if (zorv_test::built_with_asan) GTEST_SKIP() << "AddressSanitizer needs more address space";
  constexpr uint64_t KiB = 1024;
  for (const program_under_test& prog : {ZORV4, ZORV4P}) {
    SCOPED_TRACE(prog.name);
    temp_dir dir;
    place_fixtures(dir, {"in.txt"});
    bool memory_error_seen = false;
    bool ran_through = false;
    for (uint64_t limit = 1024 * KiB; limit <= 512 * 1024 * KiB && !ran_through;
         limit += 64 * KiB) {
      const process_result r = run_process(prog.path, {"-P1=65535", "in.txt", "out.cmp"},
                                           dir.path, limit);
      // Below some limit the program cannot be loaded, and a little above it
      // it cannot yet have the stdio buffers of its files.
      if (r.exited && r.status == 127 && r.out.empty()) continue;
      if (r.exited && r.status == 1 && r.out == BANNER + OPEN_ERROR) continue;
      SCOPED_TRACE("limit " + std::to_string(limit / KiB) + " KiB");
      ASSERT_TRUE(r.exited) << describe_end(r) << "\n" << r.out;
      if (r.status == 0) {
        ran_through = true;
        EXPECT_EQ(with_any_run_time(r.out),
                  expected_for(prog, BANNER + compress_small("in.txt", 65535)));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER + MEMORY_ERROR);
        memory_error_seen = true;
      }
    }
    EXPECT_TRUE(ran_through) << "never ran to the end under 512 MiB";
    EXPECT_TRUE(memory_error_seen) << "no limit gave the memory error";
  }
}

// Every decode vector through both programs: a normal end or the codeword
// error with its value, and the output file holding what was decoded.
TEST(CliDecodeVectors, ProgramsStopWhereTheVectorsSay) {
  zorv_test::vector_table t;
  ASSERT_TRUE(zorv_test::read_vector_table("decode.tsv", t)) << "decode.tsv missing";
  ASSERT_FALSE(t.rows.empty()) << "decode.tsv has no rows";
  for (const auto& row : t.rows) {
    const std::string id = t.get(row, "id"), stream = t.get(row, "stream");
    const std::string error = t.get(row, "error");
    for (const program_under_test& prog : {ZORV4, ZORV4P}) {
      SCOPED_TRACE(id + " " + prog.name);
      temp_dir dir;
      zorv_test::write_file(dir / "in.cmp", zorv_test::read_file(zorv_test::VECTOR_DIR + stream));
      const process_result r = run_process(
          prog.path,
          {"-d", "-P1=" + t.get(row, "P1"), "-P2=" + t.get(row, "P2"), "-P3=" + t.get(row, "P3"),
           "in.cmp", "out.bin"},
          dir.path);
      ASSERT_TRUE(r.exited) << describe_end(r);
      std::string expected = BANNER + "decoding file in.cmp\n";
      if (error == "-") {
        EXPECT_EQ(r.status, 0);
        expected += ANY_SECONDS;
      } else {
        EXPECT_EQ(r.status, 1);
        expected += codeword_error(static_cast<unsigned>(std::stoul(error)));
      }
      EXPECT_EQ(with_any_run_time(r.out), expected);
      EXPECT_EQ(zorv_test::read_file(dir / "out.bin"),
                zorv_test::read_file(zorv_test::VECTOR_DIR + t.get(row, "output")));
    }
  }
}

}  // namespace
