#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

namespace zorv_cli {

std::variant<run_settings, int> parse_command_line(int argc, char** argv) {
  run_settings s;
  CLI::App app{
      "zorv: compress or decompress FILEs (standard input to standard output when none or -).\n"
      "FILE becomes FILE.zrv, a checked container; -d turns NAME.zrv back into NAME.\n"
      "With --raw: the bare link stream, FILE.cmp, no container.",
      "zorv"};
  app.set_help_flag("-h,--help", "Show this help and exit");
  app.set_version_flag("-V,--version",
                       std::string("zorv ") + zorv::version() + " (container format " +
                           std::to_string(FORMAT_VERSION) + ")",
                       "Show the version and exit");
  app.add_option("files", s.files, "Input files");

  bool decompress = false, test = false, list = false, bench = false, keep = false;
  int quiet = 0, verbose = 0;
  auto* d = app.add_flag("-d,--decompress,--uncompress", decompress, "Decompress");
  auto* t = app.add_flag("-t,--test", test, "Decode and check, write nothing");
  auto* l = app.add_flag("-l,--list", list, "List the container: parameters, sizes, ratio, frames, check");
  auto* b = app.add_flag("-b,--bench", bench, "In-memory compress and decompress speed and ratio of each file");
  d->excludes(t, l, b);
  t->excludes(l, b);
  l->excludes(b);
  auto* c = app.add_flag("-c,--stdout,--to-stdout", s.to_stdout, "Write to standard output");
  auto* o = app.add_option("-o,--output", s.output, "Write to FILE (one input only)");
  o->excludes(c);
  auto* k = app.add_flag("-k,--keep", keep, "Keep the input files (the default)");
  app.add_flag("--rm", s.remove_input, "Remove each input file after its complete, checked success")
      ->excludes(k);
  app.add_flag("-f,--force", s.force,
               "Overwrite existing files; write compressed data to a terminal");
  auto* q = app.add_flag("-q,--quiet", quiet, "No progress and no warnings");
  app.add_flag("-v,--verbose", verbose, "Say what was done with each file")->excludes(q);

  app.add_option("--dict-size", s.header.p.dict_size, "Dictionary entries, P1")
      ->check(CLI::Range(512, 65535))
      ->capture_default_str();
  app.add_option("--max-string", s.header.p.max_string_len, "Longest string, P2")
      ->check(CLI::Range(6, 250))
      ->capture_default_str();
  app.add_option("--char-bits", s.header.p.char_bits, "Bits per character, P3 (octets are reduced to them)")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  bool zorv4_rule = false;
  app.add_flag("--zorv4", zorv4_rule,
               "Escape character modulo 256 below 8 bits, as zorv4 (default: as zorv4p)");
  uint64_t frame_size = s.header.frame_size;
  auto* frame_size_option =
      app.add_option("--frame-size", frame_size,
                     "Original octets per frame (1K to 64M; default 512K, 256K for a file under 8M)")
          ->transform(CLI::AsSizeValue(false))
          ->check(CLI::Range(uint64_t{MIN_FRAME_SIZE}, uint64_t{MAX_FRAME_SIZE}));
  app.add_option("-T,--threads", s.threads, "Worker threads; 0 is every core (the default)")
      ->check(CLI::Range(0, 1024));
  app.add_option("--memory", s.memory_limit,
                 "Memory for frames in flight (default: a quarter of RAM, 256M to 4G)")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::Range(uint64_t{1} << 20, ~uint64_t{0}));
  app.add_flag("--raw", s.raw, "Read and write the bare link stream, no container");
  // Read as text: a flag's value of 0 would count as not given.
  std::string live_text;
  auto* live = app.add_flag("--live{0}", live_text,
                            "With --raw: flush as soon as no more input is ready; --live=MS lets a "
                            "message wait up to MS milliseconds to be joined with the next");
  live->check(CLI::Range(0, 60000))->option_text("[=MS]");
  app.add_option("--bench-time", s.bench_seconds, "With -b: seconds for each direction of each file")
      ->check(CLI::Range(0.0, 3600.0));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "zorv: %s\nTry 'zorv --help' for more information.\n", e.what());
    return 1;
  }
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
  s.verbosity = quiet ? 0 : 1 + verbose;
  s.header.p.escape = zorv4_rule ? zorv::escape_rule::mod_256 : zorv::escape_rule::mod_alphabet;
  s.header.frame_size = static_cast<uint32_t>(frame_size);
  s.frame_size_given = frame_size_option->count() != 0;
  return s;
}

}  // namespace zorv_cli
