/*
 * Turns the command line into a run_settings record, or into an exit status when the run ends
 * here. parse_command_line binds each option to the record or to a local variable, lets CLI11
 * parse, then settles what depends on several options: the level, the sizes laid over it, and
 * combinations that are refused. Sizes come as text and go through size_option, which calls
 * parse_size and turns a refusal into an exception naming the option. Those exceptions and CLI11's
 * own are caught together, after the parsing.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/levels.h"

namespace zorv_cli {
namespace {

// The help text, one line per option, as the manual page has them.
constexpr const char* HELP_TEXT =
    "Usage: zorv [OPTION]... [FILE]...\n"
    "   or: zorv link [OPTION]... [-- COMMAND]   (a live link: see zorv link --help)\n"
    "Compress or decompress FILEs (standard input to standard output when none or -).\n"
    "FILE becomes FILE.zrv, a checked container; -d turns NAME.zrv back into NAME.\n"
    "\n"
    "Operations (default: compress):\n"
    "  -d, --decompress       decompress (also --uncompress)\n"
    "  -t, --test             decode and verify every check, write nothing\n"
    "  -l, --list             list each container: sizes, ratio, parameters, level;\n"
    "                         checksums are not verified (-lv verifies them)\n"
    "  -b, --bench            speed and ratio of each file, coded in memory\n"
    "\n"
    "Output:\n"
    "  -c, --stdout           write to standard output (also --to-stdout)\n"
    "  -o, --output=FILE      write to FILE (one input only)\n"
    "  -k, --keep             keep the input files (the default)\n"
    "      --rm               remove each input after its complete, checked success\n"
    "  -f, --force            overwrite files; write compressed data to a terminal\n"
    "  -q, --quiet            no progress line and no warnings\n"
    "  -v, --verbose          say what was done with each file\n"
    "\n"
    "Parameters:\n"
    "  -1 ... -9              level: dictionary size and longest string (default -5)\n"
    "      --fast, --best     the same as -1 and -9\n"
    "      --dict-size=N      dictionary entries, P1: 512 to 65535 (64K is 65535)\n"
    "      --max-string=N     longest string, P2: 6 to 250\n"
    "      --char-bits=N      bits per character, P3: 1 to 8 (default 8)\n"
    "      --zorv4            below 8 bits, the escape rule of zorv4 (modulo 256)\n"
    "      --frame-size=SIZE  octets per frame, 1K to 64M (512K; 256K under 8M)\n"
    "  -T, --threads=N        worker threads; 0 is one per core it may use (default)\n"
    "      --memory=SIZE      memory for frames in flight (default: a quarter of RAM,\n"
    "                         256M to 4G)\n"
    "\n"
    "Link streams:\n"
    "      --raw              the bare link stream, FILE.cmp, with no container\n"
    "      --live[=MS]        with --raw: flush once no more input is ready; a message\n"
    "                         may wait up to MS ms to be joined with the next\n"
    "\n"
    "Other:\n"
    "      --bench-time=S     with -b: seconds for each way of each file (default 1)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "SIZE and N take the suffixes K, M and G (also KB, KiB, ...), all powers of 1024,\n"
    "and fractions where they come to whole octets: 1.5M is 1572864.\n";

// A size as users write it: digits, an optional fraction, and an optional
// K, M or G (powers of 1024, as KB, KiB and the like are too). None when the
// text is no such size or does not come to a whole number.
std::optional<uint64_t> parse_size(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) ++at;
  const std::string number = text.substr(0, at);
  // A digit must come first and one point at most is allowed, which std::stoull below relies on. A
  // trailing point passes: "2.K" has an empty fraction and gives 2048.
  if (number.empty() || number.front() == '.' || number.find('.') != number.rfind('.')) return std::nullopt;
  std::string unit = text.substr(at);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int shift = 0;
  if (!unit.empty()) {
    // The place in "KMG" gives the shift: K at 0 is 10, M at 1 is 20, G at 2 is 30. The unit is in
    // capitals by now, so KiB is tested as KIB; a B with no letter before it is refused.
    const size_t letter = std::string("KMG").find(unit[0]);
    if (letter == std::string::npos || !(unit.size() == 1 || unit.substr(1) == "B" || unit.substr(1) == "IB")) {
      return std::nullopt;
    }
    shift = 10 * static_cast<int>(letter + 1);
  }
  const size_t point = number.find('.');
  const std::string whole = number.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
  // Whole part and fraction apart, in integers, so that 1.5M is exact; six
  // fraction digits at most keep the product within 64 bits.
  if (whole.size() > 12 || fraction.size() > 6 || std::stoull(whole) > (UINT64_MAX >> 31 >> shift)) {
    return std::nullopt;
  }
  uint64_t value = std::stoull(whole) << shift;
  if (!fraction.empty()) {
    uint64_t scale = 1;
    for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
    // The fraction is shifted before it is divided, so the remainder shows whether it comes to a
    // whole number. For 1.5M, 5 << 20 is 5242880, a tenth of that is 524288, and the sum is
    // 1572864; for 0.3K, 3072 leaves 2 when divided by 10, so there is no size.
    const uint64_t part = std::stoull(fraction) << shift;
    if (part % scale != 0) return std::nullopt;
    value += part / scale;
  }
  return value;
}

// The value of a size option in [low, high], or an error naming the option.
// `top` is the largest value named in the message, when a larger `high`
// stands for it.
uint64_t size_option(const std::string& option, const std::string& text, uint64_t low, uint64_t high,
                     const char* unit, uint64_t top = 0) {
  const std::optional<uint64_t> v = parse_size(text);
  if (!v) {
    throw std::invalid_argument(option + " " + text + ": not a whole number of " + unit +
                                " (digits, optionally with K, M or G)");
  }
  if (*v < low || *v > high) {
    throw std::invalid_argument(option + " " + text + ": " + std::to_string(*v) + " " + unit + " is outside " +
                                std::to_string(low) + " to " + std::to_string(top ? top : high));
  }
  return *v;
}

}  // namespace

std::variant<run_settings, int> parse_command_line(int argc, char** argv) {
  run_settings s;
  CLI::App app{"zorv", "zorv"};
  app.set_help_flag("-h,--help");
  app.set_version_flag("-V,--version",
                       std::string("zorv " ZORV_VERSION " (container format ") +
                           std::to_string(FORMAT_VERSION) + ")");
  app.add_option("files", s.files);

  bool decompress = false, test = false, list = false, bench = false, keep = false;
  int quiet = 0, verbose = 0;
  auto* d = app.add_flag("-d,--decompress,--uncompress", decompress);
  auto* t = app.add_flag("-t,--test", test);
  auto* l = app.add_flag("-l,--list", list);
  auto* b = app.add_flag("-b,--bench", bench);
  // CLI11 makes an exclusion hold both ways, so these three lines cover all six pairs of
  // operations. At most one of the four flags is set after parsing, and the order of the tests
  // that choose s.op does not matter.
  d->excludes(t, l, b);
  t->excludes(l, b);
  l->excludes(b);
  auto* c = app.add_flag("-c,--stdout,--to-stdout", s.to_stdout);
  auto* o = app.add_option("-o,--output", s.output);
  o->excludes(c);
  // The value of `keep` is not read later: keeping inputs is the default, and the option serves to
  // exclude --rm.
  auto* k = app.add_flag("-k,--keep", keep);
  app.add_flag("--rm", s.remove_input)->excludes(k);
  app.add_flag("-f,--force", s.force);
  auto* q = app.add_flag("-q,--quiet", quiet);
  app.add_flag("-v,--verbose", verbose)->excludes(q);

  // 0 stands for no level given. The braces hold the value each flag sets, and TakeLast lets the
  // last one win: -1 --best gives 9.
  int level = 0;
  app.add_flag("-1{1},-2{2},-3{3},-4{4},-5{5},-6{6},-7{7},-8{8},-9{9},--fast{1},--best{9}", level)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Sizes stay text until parsing ends, because parse_size reads their suffixes and the level has
  // to be applied before them.
  std::string dict_size, max_string, frame_size;
  auto* dict_size_option = app.add_option("--dict-size", dict_size);
  auto* max_string_option = app.add_option("--max-string", max_string);
  app.add_option("--char-bits", s.header.p.char_bits)->check(CLI::Range(1, 8));
  bool zorv4_rule = false;
  app.add_flag("--zorv4", zorv4_rule);
  auto* frame_size_option = app.add_option("--frame-size", frame_size);
  app.add_option("-T,--threads", s.threads)->check(CLI::Range(0, 1024));
  app.add_flag("--raw", s.raw);
  std::string memory;
  auto* memory_option = app.add_option("--memory", memory);
  // Read as text: a flag's value of 0 would count as not given.
  std::string live_text;
  // Bare --live yields "0" and --live=20 yields "20". Being a flag, it takes a value only after an
  // equals sign, so in `--live 20` the 20 is read as a file.
  auto* live = app.add_flag("--live{0}", live_text);
  live->check(CLI::Range(0, 60000));
  app.add_option("--bench-time", s.bench_seconds)->check(CLI::Range(0.0, 3600.0));

  try {
    app.parse(argc, argv);
    // The level goes in first and the single options over it, whatever their order on the command
    // line: `--max-string=100 -9` takes the dictionary size of level 9 and keeps 100.
    const level_preset preset = level_preset_of(level == 0 ? DEFAULT_LEVEL : level);
    s.header.p.dict_size = preset.dict_size;
    s.header.p.max_string_len = preset.max_string_len;
    // The dictionary has at most 65535 entries: 64K, the round figure users
    // write, means the largest one.
    if (dict_size_option->count() != 0) {
      const uint64_t v = size_option("--dict-size", dict_size, 512, 65536, "entries", 65535);
      // 65536 does not fit in 16 bits and would turn into 0, so the cut to 65535 comes before the
      // cast. 70000 is refused above, with 65535 named as the top.
      s.header.p.dict_size = static_cast<uint16_t>(std::min<uint64_t>(v, 65535));
    }
    if (max_string_option->count() != 0) {
      s.header.p.max_string_len = static_cast<uint16_t>(size_option("--max-string", max_string, 6, 250, "characters"));
    }
    if (frame_size_option->count() != 0) {
      s.header.frame_size =
          static_cast<uint32_t>(size_option("--frame-size", frame_size, MIN_FRAME_SIZE, MAX_FRAME_SIZE, "octets"));
      s.frame_size_given = true;
    }
    if (memory_option->count() != 0) {
      // The low bound of 1 MiB also keeps an explicit value from being 0, which memory_limit uses
      // for the default.
      s.memory_limit = size_option("--memory", memory, uint64_t{1} << 20, UINT64_MAX >> 1, "octets");
    }
  } catch (const CLI::CallForHelp&) {
    // CallForHelp and CallForVersion derive from ParseError, so their handlers must come before
    // that one; otherwise --help would be reported as an error with status 1.
    std::fputs(HELP_TEXT, stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "zorv: %s\nTry 'zorv --help' for more information.\n", e.what());
    return 1;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "zorv: %s\nTry 'zorv --help' for more information.\n", e.what());
    return 1;
  }
  // The range check on --live has passed by now, so std::stoi gets a number of at most 60000. -1
  // marks live mode as off, since 0 is a valid wait.
  s.live_ms = live->count() == 0 ? -1 : std::stoi(live_text);
  if (s.live_ms >= 0 && !s.raw) {
    std::fprintf(stderr, "zorv: --live needs --raw: a container is written frame by frame\n");
    return 1;
  }
  if (!s.output.empty() && s.files.size() > 1) {
    std::fprintf(stderr, "zorv: -o takes one input file, %zu were given\n", s.files.size());
    return 1;
  }
  if (list && s.raw) {
    std::fprintf(stderr, "zorv: --list needs a container, not --raw\n");
    return 1;
  }
  s.op = decompress ? operation::decompress
         : test     ? operation::test
         : list     ? operation::list
         : bench    ? operation::bench
                    : operation::compress;
  // -q gives 0, no flag 1, -v 2 and -vv 3; -q and -v exclude each other, so no -v is lost here.
  s.verbosity = quiet ? 0 : 1 + verbose;
  s.header.p.escape = zorv4_rule ? zorv::escape_rule::mod_256 : zorv::escape_rule::mod_alphabet;
  return s;
}

}  // namespace zorv_cli
