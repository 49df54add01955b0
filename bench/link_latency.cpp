// How long a message takes through `zorv --raw --live` against a relay on
// the library that flushes at each newline, both between pipes, measured the
// same way: from writing a line to the writer's pipe until the octets read
// back from the relay decode to the whole line. Also the reads each message
// took (one read: the message came in one write) and its wire octets.
//
//   link_latency ZORV_PROGRAM [LINES] > bench/results/link_latency.md
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zorv/zorv.h"
#include "bench/telemetry_line.h"

namespace {

using clock_type = std::chrono::steady_clock;

void write_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = ::write(fd, s.data() + at, s.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// The library relay: reads from in, codes, flushes at each newline, one write per flush.
void library_relay(int in, int out) {
  zorv::encoder enc{zorv::params{}};
  std::vector<uint8_t> buf(1 << 16), wire(zorv::encoder_bound(1 << 16) + 64);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n <= 0) break;
    size_t produced = enc.push(std::span(buf).first(static_cast<size_t>(n)), wire).produced;
    if (buf[static_cast<size_t>(n) - 1] == '\n') produced += enc.flush(std::span(wire).subspan(produced)).produced;
    write_all(out, std::string(reinterpret_cast<char*>(wire.data()), produced));
  }
  const size_t produced = enc.finish(wire).produced;
  write_all(out, std::string(reinterpret_cast<char*>(wire.data()), produced));
  close(out);
}

struct figures {
  std::vector<double> latency_us;
  double reads = 0, octets = 0;
};

// Writes the lines one at a time, 2 ms apart, and times each through.
figures measure(int to_relay, int from_relay, int lines) {
  figures f;
  zorv::decoder dec{zorv::params{}};
  std::vector<uint8_t> out(zorv::decoder_bound(1 << 16, zorv::params{}));
  std::mt19937 rng(1);
  for (int i = 0; i < lines; ++i) {
    const std::string line = zorv_bench::telemetry_line(i, rng);
    std::string shown;
    const auto start = clock_type::now();
    write_all(to_relay, line);
    while (shown.size() < line.size()) {
      pollfd p{from_relay, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return f;
      uint8_t buf[1 << 16];
      const ssize_t n = ::read(from_relay, buf, sizeof buf);
      if (n <= 0) return f;
      f.reads += 1;
      f.octets += static_cast<double>(n);
      const zorv::result r = dec.push(std::span(buf, static_cast<size_t>(n)), out);
      shown.append(reinterpret_cast<char*>(out.data()), r.produced);
    }
    f.latency_us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

void report(const char* name, const figures& f, int lines) {
  std::printf("| %s | %d | %.3f | %.3f | %.2f | %.1f |\n", name, static_cast<int>(f.latency_us.size()),
              percentile(f.latency_us, 0.5) / 1000, percentile(f.latency_us, 0.99) / 1000, f.reads / lines,
              f.octets / lines);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: link_latency ZORV_PROGRAM [LINES]\n");
    return 2;
  }
  const int lines = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::printf("# Latency of a live message: zorv --raw --live against a library relay\n\n");
  std::printf("%d telemetry lines of about 125 octets, 2 ms apart, through pipes; latency from the write\n", lines);
  std::printf("of a line to the read that completes it, decoded; reads per line (1: one write per flush).\n\n");
  std::printf("| relay | lines | median ms | p99 ms | reads/line | wire octets/line |\n|---|---:|---:|---:|---:|---:|\n");
  {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) return 1;
    std::thread relay(library_relay, a[0], b[1]);
    const figures f = measure(a[1], b[0], lines);
    close(a[1]);
    relay.join();
    close(a[0]);
    close(b[0]);
    report("library, flush at newline", f, lines);
  }
  for (const char* option : {"--live", "--live=0"}) {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(a[0], 0);
      dup2(b[1], 1);
      close(a[1]);
      close(b[0]);
      execl(argv[1], argv[1], "--raw", option, "-q", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(a[0]);
    close(b[1]);
    const figures f = measure(a[1], b[0], lines);
    close(a[1]);
    waitpid(pid, nullptr, 0);
    close(b[0]);
    report((std::string("zorv --raw ") + option).c_str(), f, lines);
  }
  return 0;
}
