/*
 * Moves octets between the program and descriptors or memory. Descriptor calls start again when a
 * signal interrupts them and turn other failures into exceptions. Reads may come back short;
 * read_full joins them until its buffer is full or a read gives 0.
 */
#include "cli/io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorv_cli {

size_t fd_source::read(std::span<uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw io_error(std::string("read error: ") + std::strerror(errno));
  }
}

bool fd_source::readable_within(int ms) {
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, ms);
    if (n >= 0) return n > 0;
    if (errno != EINTR) throw io_error(std::strerror(errno));
  }
}

void fd_sink::write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // EPIPE gets here only while SIGPIPE is ignored or handled; by default the signal ends the
    // process first.
    if (n < 0 && errno == EPIPE) throw broken_pipe(std::string("write error: ") + std::strerror(errno));
    // A write that takes nothing counts as a failure, as trying it again could go round forever.
    if (n <= 0) throw io_error(std::string("write error: ") + (n < 0 ? std::strerror(errno) : "nothing written"));
    data = data.subspan(static_cast<size_t>(n));
  }
}

size_t memory_source::read(std::span<uint8_t> buf) {
  const size_t n = std::min(buf.size(), rest_.size());
  std::copy_n(rest_.begin(), n, buf.begin());
  rest_ = rest_.subspan(n);
  return n;
}

void memory_sink::write(std::span<const uint8_t> d) { data.insert(data.end(), d.begin(), d.end()); }

size_t read_full(source& in, std::span<uint8_t> buf) {
  size_t have = 0;
  while (have < buf.size()) {
    const size_t n = in.read(buf.subspan(have));
    if (n == 0) break;
    have += n;
  }
  return have;
}

}  // namespace zorv_cli
