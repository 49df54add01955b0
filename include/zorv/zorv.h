// zorv: a dictionary compressor for serial links.
//
// One encoder and one decoder object per stream direction. Each object holds
// all of its stream's state (dictionary, bit buffer, counters, escape
// character, mode) and allocates nothing after it is made, so any number may
// live in one process and run interleaved, each used by one thread at a time.
//
// Calls are push-style: hand in any span of input, receive output into any
// span of caller memory. The stream for a whole input is the same however the
// input was cut into calls, and a decoder gives the same bytes and the same
// error at the same position however its stream was cut. Nothing here prints,
// throws or exits.
//
//   zorv::params p;                    // dict_size 2048, max_string_len 32, char_bits 8
//   zorv::encoder enc(p);
//   zorv::decoder dec(p);
//   if (enc.state() != zorv::status::ok || dec.state() != zorv::status::ok) ...;
//   std::vector<uint8_t> wire(zorv::encoder_bound(input.size()));
//   auto r = enc.push(input, wire);                       // consumes all of input
//   r.produced += enc.finish(std::span(wire).subspan(r.produced)).produced;
//   ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zorv {

// The two programs differ in how the stream is written below 8-bit
// characters and in whether a display follows the mode tests.
enum class program : uint8_t {
  zorv4,   // escape character advances modulo 256; live ratio display
  zorv4p,  // escape character advances modulo 2^char_bits; no display
};

// Both ends of a link must use the same values: they are not carried.
struct params {
  uint16_t dict_size = 2048;     // dictionary entries and codewords, at least 512
  uint16_t max_string_len = 32;  // longest string an entry holds, 6 to 250
  uint16_t char_bits = 8;        // bits per character, 1 to 8; octets are reduced to these
  program flavour = program::zorv4p;
};

// True when every field is in its accepted range.
bool params_valid(const params& p) noexcept;

enum class status : uint8_t {
  ok,
  bad_params,    // construction: a field out of range
  no_memory,     // construction: the dictionary could not be allocated
  bad_codeword,  // decoding: the stream cannot come from an encoder with these params
};

// What one call did. `complete` is false when the output span ran out before
// the call's work was done: call again with more room (and the rest of the input).
// The output span past `produced` may have been used as scratch.
struct result {
  size_t consumed = 0;  // input octets taken
  size_t produced = 0;  // output octets written, at the start of the span
  bool complete = true;
};

// The figures of one mode test: the window that has just closed and the run's
// counters at that moment, as the live ratio display draws them.
struct mode_test_figures {
  uint16_t window_char_bits = 0;  // 8 x characters in the window
  uint16_t window_code_bits = 0;  // codeword bits the window's strings cost
  int64_t bytes_in = 0;
  int64_t bytes_out = 0;
};

// Called by the encoder at every mode test, from inside push(); must not call
// back into the same encoder.
using mode_test_hook = void (*)(void* ctx, const mode_test_figures& figures);

// Most output octets the encoder writes for n input octets pushed in any
// pieces and a finish (flushes add at most 5 octets each).
constexpr size_t encoder_bound(size_t n) noexcept { return 2 * n + n / 8 + 16; }

struct encoder_context;
struct decoder_context;

class encoder {
 public:
  explicit encoder(const params& p) noexcept;
  ~encoder();
  encoder(encoder&&) noexcept;
  encoder& operator=(encoder&&) noexcept;

  // ok, or why construction failed (then every other call does nothing).
  status state() const noexcept;

  // Compresses `in` into `out`.
  result push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept;

  // Makes everything pushed so far decodable at once by the far end. In
  // compressed mode it sends the pending string and FLUSH and completes the
  // octet; the stream then goes on and stays valid for any decoder.
  result flush(std::span<uint8_t> out) noexcept;

  // Ends the stream, as the programs do at the end of their input. No push
  // may follow.
  result finish(std::span<uint8_t> out) noexcept;

  // The counters of the statistics report: characters read, and the octets
  // written less the EID octets and the two octets of each switch into
  // compressed mode.
  int64_t bytes_in() const noexcept;
  int64_t bytes_out() const noexcept;

  // The most recent mode test, and how many have run.
  mode_test_figures last_mode_test() const noexcept;
  uint64_t mode_tests() const noexcept;
  void set_mode_test_hook(mode_test_hook hook, void* ctx) noexcept;

 private:
  std::unique_ptr<encoder_context> s_;
};

class decoder {
 public:
  explicit decoder(const params& p) noexcept;
  ~decoder();
  decoder(decoder&&) noexcept;
  decoder& operator=(decoder&&) noexcept;

  // ok; bad_params or no_memory after a failed construction; bad_codeword
  // once the stream has been found malformed (then error_value() says why and
  // every later call does nothing).
  status state() const noexcept;

  // Decodes `in` into `out`. On a malformed stream it stops with everything
  // decoded before the bad item written; `consumed` then includes the octets
  // of the bad item that were read.
  result push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept;

  // The end of the stream: writes out what is still held back and rejects a
  // stream that ends right after the escape character (error value 65535).
  result finish(std::span<uint8_t> out) noexcept;

  // The offending codeword, the octet that followed the escape character,
  // a data octet outside the alphabet, or 65535 for a stream ending after the
  // escape character. 0 while state() is not bad_codeword.
  uint16_t error_value() const noexcept;

  // Octets taken and written over the whole stream.
  int64_t octets_in() const noexcept;
  int64_t octets_out() const noexcept;

 private:
  std::unique_ptr<decoder_context> s_;
};

}  // namespace zorv
