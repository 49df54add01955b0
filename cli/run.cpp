#include "cli/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "cli/container_coding.h"
#include "cli/files.h"
#include "cli/io.h"
#include "cli/levels.h"
#include "cli/progress.h"
#include "cli/raw_coding.h"
#include "cli/worker_pool.h"

namespace zorv_cli {
namespace {

const char* suffix_of(const run_settings& s) { return s.raw ? ".cmp" : ".zrv"; }

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True for a regular file that does not start as a container does: a name
// without .zrv given to -d is then more likely a bare link stream. Devices
// and FIFOs are not opened here, as opening or reading them may block or
// consume what the run is to read.
bool is_file_without_magic(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<uint8_t, HEADER_SIZE> head{};
  const ssize_t n = pread(fd, head.data(), head.size(), 0);
  close(fd);
  zorv_zrv_header h;
  return n >= 0 && zorv_zrv_parse_header(head.data(), static_cast<size_t>(n), &h) == ZORV_ZRV_NOT_ZRV;
}

// Where the output of a compress or decompress run goes. Only a bare "-" is
// standard input, so a file named "-.zrv" decodes to a file named "-".
output_target target_for(const run_settings& s, const std::string& name) {
  if (!s.output.empty()) return s.output == "-" ? output_target{"", true, false} : output_target{s.output, false, false};
  if (s.to_stdout || name == "-") return {"", true, false};
  if (s.op == operation::compress) return {name + suffix_of(s), false, true};
  if (!ends_with(name, suffix_of(s))) {
    if (!s.raw && is_file_without_magic(name)) {
      throw std::runtime_error("does not end in .zrv and is not a container; for a bare link stream use --raw");
    }
    throw std::runtime_error(std::string("does not end in ") + suffix_of(s) +
                             "; name the output with -o, or use -c");
  }
  return {name.substr(0, name.size() - std::string(suffix_of(s)).size()), false, true};
}

// Workers for a run: none when one thread is asked for or the input fits
// in one frame, else no more than there are frames.
unsigned workers_for(const run_settings& s, const input_file& in) {
  unsigned threads = thread_count(s.threads);
  if (s.op == operation::compress && S_ISREG(in.st.st_mode)) {
    const uint64_t frame_size = header_for(s, static_cast<uint64_t>(in.st.st_size)).frame_size;
    const uint64_t frames = (static_cast<uint64_t>(in.st.st_size) + frame_size - 1) / frame_size;
    threads = static_cast<unsigned>(std::min<uint64_t>(threads, frames));
  }
  return threads <= 1 ? 0 : threads;
}

// The memory frames in flight may take without --memory: a quarter of the
// machine's, but enough for any one frame zorv writes (64 MiB and its
// stream) and no more than the frames in flight of a large machine use.
uint64_t default_memory_limit() {
  constexpr uint64_t floor = uint64_t{256} << 20, cap = uint64_t{4} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return floor;
  return std::clamp(static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 4, floor, cap);
}

uint64_t memory_limit_of(const run_settings& s) {
  return s.memory_limit != 0 ? s.memory_limit : default_memory_limit();
}

uint64_t input_size(const input_file& in) {
  return S_ISREG(in.st.st_mode) ? static_cast<uint64_t>(in.st.st_size) : 0;
}

double ratio(uint64_t original, uint64_t compressed) {
  return compressed == 0 ? 0.0 : static_cast<double>(original) / static_cast<double>(compressed);
}

struct coded_sizes {
  uint64_t original = 0;
  uint64_t compressed = 0;
};

// The input as the run reads it, counting what was read and, below 8 bits
// per character, the octets that reducing to char_bits bits changes.
class watched_source final : public source {
 public:
  watched_source(int fd, unsigned reduce_to_bits)
      : in_(fd), dropped_(reduce_to_bits < 8 ? static_cast<uint8_t>(0xff << reduce_to_bits) : 0) {}
  size_t read(std::span<uint8_t> buf) override {
    const size_t n = in_.read(buf);
    read_ += n;
    if (dropped_ != 0) {
      for (const uint8_t c : buf.first(n)) changed_ += (c & dropped_) != 0;
    }
    return n;
  }
  bool readable_within(int ms) override { return in_.readable_within(ms); }

  uint64_t octets_read() const { return read_; }
  uint64_t octets_changed() const { return changed_; }

 private:
  fd_source in_;
  uint8_t dropped_;  // the bits reducing drops
  uint64_t read_ = 0;
  uint64_t changed_ = 0;
};

// Codes the input into out as the operation says.
coded_sizes code(const run_settings& s, const input_file& in, source& src, sink& out,
                 progress_meter& meter) {
  const bool compress = s.op == operation::compress;
  if (s.raw) {
    if (compress) {
      const raw_summary r = encode_raw(src, out, s.header.p, live_for(s.live_ms, in.fd), &meter);
      return {r.in, r.out};
    }
    const raw_summary r = decode_raw(src, out, s.header.p, &meter);
    return {r.out, r.in};
  }
  if (compress) {
    const container_summary c = compress_container(src, out, header_for(s, input_size(in)),
                                                   workers_for(s, in), &meter, memory_limit_of(s));
    return {c.original, c.compressed};
  }
  const container_summary c =
      decompress_container(src, out, workers_for(s, in), &meter, memory_limit_of(s));
  return {c.original, c.compressed};
}

// -l reads the records and their own checks; only -lv decodes the frames
// and verifies the checksums, and the row says which was done.
void list_file(const run_settings& s, const input_file& in, const std::string& shown) {
  fd_source src(in.fd);
  const bool verify = s.verbosity > 1;
  null_sink nothing;
  const container_summary c = verify ? decompress_container(src, nothing, workers_for(s, in), nullptr)
                                     : list_container(src);
  const int level = level_of(c.header.p);
  std::printf("%8" PRIu64 " %12" PRIu64 " %12" PRIu64 " %7.3f  %016" PRIx64 " %-8s  %-40s %s\n",
              c.frames, c.compressed, c.original, ratio(c.original, c.compressed), c.checksum,
              verify ? "yes" : "no",
              (describe_params(c.header.p) + (level ? ", level " + std::to_string(level) : std::string()) +
               ", frames of " + std::to_string(c.header.frame_size))
                  .c_str(),
              (c.members > 1 ? shown + " (" + std::to_string(c.members) + " containers, check of the last)"
                             : shown)
                  .c_str());
}

// Warnings of one file: printed unless -q, and the run ends with status 2
// when there was one and no error.
struct warnings {
  const run_settings& s;
  const std::string& shown;
  bool any = false;

  void add(const std::string& text) {
    any = true;
    if (s.verbosity > 0) std::fprintf(stderr, "zorv: %s: %s\n", shown.c_str(), text.c_str());
  }
};

// A terminal is no source of compressed data, and typing what is to be
// compressed is rarely meant; a live link may be typed, and -f allows both.
void refuse_terminal_input(const run_settings& s, const input_file& in) {
  if (!in.is_stdin || s.force || isatty(in.fd) != 1) return;
  if (s.op != operation::compress) {
    throw std::runtime_error("compressed data is not read from a terminal; use -f to force");
  }
  if (s.live_ms < 0) throw std::runtime_error("standard input is a terminal; use -f to compress what is typed");
}

// What reading showed about an input that is a regular file: a size other
// than the one it had when opened means it changed while it was read.
std::string size_change(const input_file& in, uint64_t octets_read) {
  if (in.is_stdin || !S_ISREG(in.st.st_mode) || octets_read == static_cast<uint64_t>(in.st.st_size)) {
    return "";
  }
  return "changed size while it was read (" + std::to_string(in.st.st_size) + " octets when opened, " +
         std::to_string(octets_read) + " read)";
}

// True when the input's name still leads to the file that was read (a
// symbolic link named as input is removed, not the file it names).
bool still_the_input(const std::string& name, const input_file& in) {
  struct stat now;
  return stat(name.c_str(), &now) == 0 && now.st_dev == in.st.st_dev && now.st_ino == in.st.st_ino;
}

// After a complete run: what reading showed about the input, and then its
// removal for --rm, unless removing it could lose data.
void settle_input(const run_settings& s, const std::string& name, const input_file& in,
                  const watched_source& src, const output_file& out, const output_target& target,
                  bool removes, warnings& warn) {
  const char* kept = removes ? "; the input is kept" : "";
  bool keep = !removes;
  if (src.octets_changed() != 0) {
    const std::string bits = std::to_string(s.header.p.char_bits);
    warn.add("--char-bits " + bits + " changed " + std::to_string(src.octets_changed()) +
             " octets (set bits above the " + bits + " low ones dropped): decoding will not give the input back" +
             kept);
    keep = true;
  }
  if (const std::string changed = size_change(in, src.octets_read()); !changed.empty()) {
    if (removes) throw std::runtime_error(changed + kept);
    warn.add(changed);
  }
  if (keep) return;
  if (!out.makes_regular_file()) {
    warn.add(target.path + " is not a regular file, so the input is kept");
  } else if (!S_ISREG(in.st.st_mode)) {
    warn.add("not a regular file, so it is kept");
  } else if (!still_the_input(name, in)) {
    throw std::runtime_error("done, but the input was replaced during the run, so it is kept");
  } else if (unlink(name.c_str()) != 0) {
    throw std::runtime_error(std::string("done, but the input could not be removed: ") + std::strerror(errno));
  }
}

// The progress line is drawn on a terminal, unless it would draw over data
// shown there or come between the messages of a live link.
bool progress_shown(const run_settings& s, bool output_is_terminal) {
  const bool raw_decode = s.raw && s.op != operation::compress;
  return s.verbosity > 0 && isatty(STDERR_FILENO) == 1 && !output_is_terminal && !raw_decode &&
         s.live_ms < 0;
}

void run_one(const run_settings& s, const std::string& name, const std::string& shown, warnings& warn) {
  // The output name is settled first: a name that cannot be decoded to is
  // refused before anything is opened.
  const bool writes = s.op == operation::compress || s.op == operation::decompress;
  const output_target target = writes ? target_for(s, name) : output_target{};
  input_file in;
  open_input(in, name, s.force);
  refuse_terminal_input(s, in);
  if (s.op == operation::list) {
    list_file(s, in, shown);
    return;
  }
  const bool removes = writes && s.remove_input && !in.is_stdin && !target.to_stdout;
  if (removes && !s.force && in.st.st_nlink > 1) {
    const nlink_t others = in.st.st_nlink - 1;
    warn.add("has " + std::to_string(others) + " other link" + (others == 1 ? "" : "s") +
             " -- file ignored (use -f to code it and remove this name)");
    return;
  }
  watched_source src(in.fd, s.op == operation::compress ? s.header.p.char_bits : 8);
  if (s.op == operation::test) {
    progress_meter meter(progress_shown(s, false), input_size(in));
    null_sink nothing;
    code(s, in, src, nothing, meter);
    meter.clear();
    if (const std::string changed = size_change(in, src.octets_read()); !changed.empty()) warn.add(changed);
    if (s.verbosity > 1) std::fprintf(stderr, "%s: OK\n", shown.c_str());
    return;
  }
  output_file out(target, s.force, in);
  if (s.op == operation::compress && out.is_terminal() && !s.force) {
    throw std::runtime_error("compressed data is not written to a terminal; use -f to force, or -o FILE");
  }
  progress_meter meter(progress_shown(s, out.is_terminal()), input_size(in));
  fd_sink to(out.fd());
  const coded_sizes sizes = code(s, in, src, to, meter);
  // The input goes only once the output is on disk, not just in the cache.
  out.commit(in, removes && out.makes_regular_file());
  meter.clear();
  if (s.verbosity > 1) {
    std::fprintf(stderr, "%s -> %s: %s -> %s, ratio %.3f\n", shown.c_str(),
                 target.to_stdout ? "(stdout)" : target.path.c_str(),
                 human_size(s.op == operation::compress ? sizes.original : sizes.compressed).c_str(),
                 human_size(s.op == operation::compress ? sizes.compressed : sizes.original).c_str(),
                 ratio(sizes.original, sizes.compressed));
  }
  settle_input(s, name, in, src, out, target, removes, warn);
}

}  // namespace

void print_list_heading() {
  std::printf("%8s %12s %12s %7s  %-16s %-8s  %-40s %s\n", "frames", "compressed", "original", "ratio",
              "check (XXH3-64)", "verified", "parameters", "name");
}

outcome run_file(const run_settings& s, const std::string& name) {
  const std::string shown = name == "-" ? "(stdin)" : name;
  warnings warn{s, shown};
  try {
    run_one(s, name, shown, warn);
    return warn.any ? outcome::warning : outcome::done;
  } catch (const broken_pipe& e) {
    // As after `| head`: the output is gone, so is the reason to go on.
    end_as_broken_pipe();
    std::fprintf(stderr, "zorv: %s: %s\n", shown.c_str(), e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zorv: %s: out of memory\n", shown.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorv: %s: %s\n", shown.c_str(), e.what());
  }
  return outcome::failed;
}

}  // namespace zorv_cli
