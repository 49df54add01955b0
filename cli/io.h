// Where zorv's bytes come from and go to: file descriptors for the program,
// memory for the benchmark, the tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorv_cli {

// A failed read or write, with the system's reason; the caller adds the name.
struct io_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A write to a pipe (or FIFO) whose reader has gone, as after `| head`.
struct broken_pipe : io_error {
  using io_error::io_error;
};

class source {
 public:
  virtual ~source() = default;
  // Some octets into buf, at least one unless the input has ended (then 0).
  // Throws io_error.
  virtual size_t read(std::span<uint8_t> buf) = 0;
  // True when a read would not block, waiting at most ms milliseconds for it
  // (ms < 0: as long as it takes). Sources in memory never block.
  virtual bool readable_within(int ms) { return (void)ms, true; }
};

class sink {
 public:
  virtual ~sink() = default;
  // All of data, or throws io_error.
  virtual void write(std::span<const uint8_t> data) = 0;
};

class fd_source final : public source {
 public:
  explicit fd_source(int fd) : fd_(fd) {}
  size_t read(std::span<uint8_t> buf) override;
  bool readable_within(int ms) override;

 private:
  int fd_;
};

class fd_sink final : public sink {
 public:
  explicit fd_sink(int fd) : fd_(fd) {}
  void write(std::span<const uint8_t> data) override;

 private:
  int fd_;
};

class memory_source final : public source {
 public:
  explicit memory_source(std::span<const uint8_t> data) : rest_(data) {}
  size_t read(std::span<uint8_t> buf) override;

 private:
  std::span<const uint8_t> rest_;
};

class memory_sink final : public sink {
 public:
  void write(std::span<const uint8_t> data) override;
  std::vector<uint8_t> data;
};

// Writes nothing: what -t and the listing decode goes here.
class null_sink final : public sink {
 public:
  void write(std::span<const uint8_t>) override {}
};

// Reads until buf is full or the input ends; returns the octets read.
size_t read_full(source& in, std::span<uint8_t> buf);

}  // namespace zorv_cli
