#include "cli/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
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
  std::array<uint8_t, MAGIC.size()> head{};
  const ssize_t n = pread(fd, head.data(), head.size(), 0);
  close(fd);
  return n >= 0 && !has_magic(std::span(head).first(static_cast<size_t>(n)));
}

// Where the output of a compress or decompress run goes: "-" is standard output.
std::string output_name(const run_settings& s, const std::string& name) {
  if (!s.output.empty()) return s.output;
  if (s.to_stdout || name == "-") return "-";
  if (s.op == operation::compress) return name + suffix_of(s);
  if (!ends_with(name, suffix_of(s))) {
    if (!s.raw && is_file_without_magic(name)) {
      throw std::runtime_error("does not end in .zrv and is not a container; for a bare link stream use --raw");
    }
    throw std::runtime_error(std::string("does not end in ") + suffix_of(s) +
                             "; name the output with -o, or use -c");
  }
  return name.substr(0, name.size() - std::string(suffix_of(s)).size());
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

// Codes the input into out as the operation says.
coded_sizes code(const run_settings& s, const input_file& in, sink& out, progress_meter& meter) {
  fd_source src(in.fd);
  const bool compress = s.op == operation::compress;
  if (s.raw) {
    if (compress) {
      const raw_summary r = encode_raw(src, out, s.header.p, s.live_ms, &meter);
      return {r.in, r.out};
    }
    const raw_summary r = decode_raw(src, out, s.header.p, &meter);
    return {r.out, r.in};
  }
  if (compress) {
    const container_summary c =
        compress_container(src, out, header_for(s, input_size(in)), workers_for(s, in), &meter);
    return {c.original, c.compressed};
  }
  const container_summary c = decompress_container(src, out, workers_for(s, in), &meter);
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

void run_one(const run_settings& s, const std::string& name, const std::string& shown) {
  // The output name is settled first: a name that cannot be decoded to is
  // refused before anything is opened.
  const bool writes = s.op == operation::compress || s.op == operation::decompress;
  const std::string target = writes ? output_name(s, name) : std::string();
  input_file in;
  open_input(in, name);
  if (s.op == operation::list) {
    list_file(s, in, shown);
    return;
  }
  progress_meter meter(s.verbosity > 0 && isatty(STDERR_FILENO) == 1, input_size(in));
  if (s.op == operation::test) {
    null_sink nothing;
    code(s, in, nothing, meter);
    meter.clear();
    if (s.verbosity > 1) std::fprintf(stderr, "%s: OK\n", shown.c_str());
    return;
  }
  output_file out(target, s.force, in);
  if (s.op == operation::compress && out.is_terminal() && !s.force) {
    throw std::runtime_error("compressed data is not written to a terminal; use -f to force, or -o FILE");
  }
  fd_sink to(out.fd());
  const coded_sizes sizes = code(s, in, to, meter);
  out.commit(in);
  meter.clear();
  const bool named_output = target != "-";
  if (s.remove_input && !in.is_stdin && named_output && unlink(name.c_str()) != 0) {
    throw std::runtime_error("done, but the input could not be removed");
  }
  if (s.verbosity > 1) {
    std::fprintf(stderr, "%s -> %s: %s -> %s, ratio %.3f\n", shown.c_str(),
                 named_output ? target.c_str() : "(stdout)",
                 human_size(s.op == operation::compress ? sizes.original : sizes.compressed).c_str(),
                 human_size(s.op == operation::compress ? sizes.compressed : sizes.original).c_str(),
                 ratio(sizes.original, sizes.compressed));
  }
}

}  // namespace

void print_list_heading() {
  std::printf("%8s %12s %12s %7s  %-16s %-8s  %-40s %s\n", "frames", "compressed", "original", "ratio",
              "check (XXH3-64)", "verified", "parameters", "name");
}

bool run_file(const run_settings& s, const std::string& name) {
  const std::string shown = name == "-" ? "(stdin)" : name;
  try {
    run_one(s, name, shown);
    return true;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zorv: %s: out of memory\n", shown.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorv: %s: %s\n", shown.c_str(), e.what());
  }
  return false;
}

}  // namespace zorv_cli
