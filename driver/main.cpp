// The run driver of zorv4 and zorv4p: options, files, one coding pass,
// the run time and the report.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "driver/console.h"
#include "driver/file_coding.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/program.h"
#include "stats/display.h"
#include "stats/report.h"
#include "zorv/observe.h"
#include "zorv/zorv.hpp"

namespace zorv {
namespace {

constexpr const char* COMPRESS_FALLBACK = "temp.cmp";
constexpr const char* DECODE_FALLBACK = "temp.dec";

// Device and inode, so that links to one file count as the same file.
bool same_regular_file(const struct stat& a, const struct stat& b) {
  return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an output, unless it is the input itself: truncating it would destroy
// the data before it is read.
std::FILE* open_output(const char* name, std::FILE* in) {
  if (!name) return nullptr;
  struct stat in_stat, out_stat;
  if (in && fstat(fileno(in), &in_stat) == 0 && stat(name, &out_stat) == 0 &&
      same_regular_file(in_stat, out_stat)) {
    fatal_error(ERR_OPEN, 0);
  }
  return std::fopen(name, "wb");
}

std::FILE* open_input(const char* name) { return name ? std::fopen(name, "rb") : nullptr; }

void draw_ratio_bar(const mode_test_figures& t) {
  char line[RATIO_BAR_LINE_SIZE];
  format_ratio_bar(t, line);
  std::fwrite(line, 1, sizeof line, stdout);
}

// Into a file or a pipe the bar is redrawn at every mode test, the redraws
// kept in order in stdout's buffer.
void show_ratio_bar_in_file(void*, const mode_test_figures& t) { draw_ratio_bar(t); }

// On a terminal a redraw is flushed at once, which at every mode test (a few
// hundred characters apart) would be millions of writes for a large file. It
// is drawn at most every REDRAW_INTERVAL instead, which looks the same at
// human speed; the latest figures are kept, and drawn at the end if the last
// test came between two redraws, so the bar left on the screen is the final one.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(50);

struct terminal_bar {
  mode_test_figures latest;                     // figures of the latest mode test
  bool undrawn = false;                         // latest has not been drawn yet
  std::chrono::steady_clock::time_point due{};  // the next redraw may come from here on
};

void draw_on_terminal(terminal_bar& bar) {
  draw_ratio_bar(bar.latest);
  std::fflush(stdout);
  bar.undrawn = false;
  bar.due = std::chrono::steady_clock::now() + REDRAW_INTERVAL;
}

void show_ratio_bar_on_terminal(void* ctx, const mode_test_figures& t) {
  terminal_bar& bar = *static_cast<terminal_bar*>(ctx);
  bar.latest = t;
  bar.undrawn = true;
  if (std::chrono::steady_clock::now() >= bar.due) draw_on_terminal(bar);
}

// A write of the output has failed (a full disk, say): the run stops there,
// says so, and prints no figures of a file that was not written.
int output_failed(file_pair& files, bool compress) {
  if (compress) say("\n");  // ends the line that the coding pass leaves open
  print_write_error();
  std::fclose(files.in);
  std::fclose(files.out);
  return 255;
}

int run(int argc, char** argv) {
  run_mode mode = run_mode::compress;
  print_banner();
  if (argc < 2) fatal_error(ERR_ARGUMENT, 0);
  params p;
  p.escape = STREAM_ESCAPE_RULE;
  const char first = argv[1][0];
  if (first == '?' || first == 'h' || first == 'H') {
    print_usage();
    return 0;
  }
  int a = 1;
  for (; a < argc && argv[a][0] == '-'; ++a) {
    if (!parse_option(argv[a], mode, p.dict_size, p.max_string_len, p.char_bits)) {
      fatal_error(ERR_ARGUMENT, 0);
    }
  }
  const char* in_name = a < argc ? argv[a] : nullptr;
  const char* out_name = a + 1 < argc ? argv[a + 1] : nullptr;

  // Both are opened before either result is looked at: the output is created
  // even when the input then turns out to be missing. A decode run's
  // fallback input is tried before the output is opened, so that an output
  // naming that very file is refused before it is emptied.
  const bool compress = mode == run_mode::compress;
  file_pair files{open_input(in_name), nullptr};
  if (!files.in && !compress) files.in = open_input(COMPRESS_FALLBACK);
  files.out = open_output(out_name, files.in);
  if (!files.in) fatal_error(ERR_OPEN, 0);
  if (!files.out) files.out = open_output(compress ? COMPRESS_FALLBACK : DECODE_FALLBACK, files.in);
  if (!files.out) fatal_error(ERR_OPEN, 0);
  struct stat in_stat, out_stat;
  if (fstat(fileno(files.in), &in_stat) == 0 && fstat(fileno(files.out), &out_stat) == 0 &&
      same_regular_file(in_stat, out_stat)) {
    fatal_error(ERR_OPEN, 0);
  }

  if (compress) {
    encoder enc(p);
    if (enc.state() != status::ok) fatal_error(ERR_MEMORY, 0);
    say("compressing %s\n", in_name);
    const std::time_t start = std::time(nullptr);
    terminal_bar bar;
    const bool on_terminal = isatty(fileno(stdout));
    if (SHOWS_RATIO_BAR) {
      say_text(ratio_scale_line());
      if (on_terminal) {
        set_mode_test_hook(enc, show_ratio_bar_on_terminal, &bar);
      } else {
        set_mode_test_hook(enc, show_ratio_bar_in_file, nullptr);
      }
    }
    const bool written = encode_file(files, enc);
    if (bar.undrawn) draw_on_terminal(bar);
    if (!written) return output_failed(files, true);
    const std::time_t end = std::time(nullptr);
    say("\n");
    say_text(run_time_line(end - start));
    say_text(statistics_report(p.dict_size, enc.octets_in(), report_bytes_out(enc)));
  } else {
    decoder dec(p);
    if (dec.state() != status::ok) fatal_error(ERR_MEMORY, 0);
    say("decoding file %s\n", in_name ? in_name : COMPRESS_FALLBACK);
    const std::time_t start = std::time(nullptr);
    const decode_outcome outcome = decode_file(files, dec);
    if (outcome == decode_outcome::write_failed) return output_failed(files, false);
    if (outcome == decode_outcome::malformed) {
      std::fflush(files.out);
      fatal_error(ERR_CODEWORD, dec.error_value());
    }
    const std::time_t end = std::time(nullptr);
    say_text(run_time_line(end - start));
  }

  std::fclose(files.in);
  const bool closed = std::fclose(files.out) == 0;
  return closed && !files.write_failed && !files.read_failed ? 0 : 255;
}

}  // namespace
}  // namespace zorv

int main(int argc, char** argv) { return zorv::run(argc, argv); }
