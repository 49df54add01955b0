// zorv: a dictionary compressor for serial links.
//
// One encoder and one decoder object per stream direction. Each object holds
// all of its stream's state (dictionary, bit buffer, counters, escape
// character, mode, pending output, status) and allocates nothing after it is
// made, so any number may live in one process and run interleaved, each used
// by one thread at a time.
//
// Calls are push-style: hand in any span of input, receive output into any
// span of caller memory. The stream for a whole input is the same however the
// input was cut into calls, and a decoder gives the same bytes and the same
// error at the same position however its stream was cut. Every call returns
// a `result` whose `state` says what happened; nothing here prints, throws or
// exits.
//
//   zorv::params p;                    // dict_size 2048, max_string_len 32, char_bits 8
//   zorv::encoder enc(p);
//   if (enc.state() != zorv::status::ok) ...;            // bad_params or no_memory
//   std::vector<uint8_t> wire(zorv::encoder_bound(input.size()));
//   zorv::result r = enc.push(input, wire);              // r.state == ok: all taken
//   r = enc.finish(std::span(wire).subspan(r.produced)); // r.state == finished
//
// Needs C++20 (std::span): the CMake package says so itself; with pkg-config
// compile with -std=c++20 or later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zorv {

// The version of this header; version() gives that of the library linked.
inline constexpr int VERSION_MAJOR = 2;
inline constexpr int VERSION_MINOR = 0;
inline constexpr int VERSION_PATCH = 0;
inline constexpr const char* VERSION_STRING = "2.0.0";
const char* version() noexcept;

// How the escape character advances when char_bits is below 8. With 8-bit
// characters both rules give the same stream. Encoder and decoder of a link
// must use the same rule: it is not carried.
enum class escape_rule : uint8_t {
  mod_256,       // modulo 256 (the zorv4 program's streams)
  mod_alphabet,  // modulo 2^char_bits (the zorv4p program's streams)
};

// Both ends of a link must use the same values: they are not carried.
struct params {
  uint16_t dict_size = 2048;     // dictionary entries and codewords, at least 512
  uint16_t max_string_len = 32;  // longest string an entry holds, 6 to 250
  uint16_t char_bits = 8;        // bits per character, 1 to 8; input octets are reduced to these
  escape_rule escape = escape_rule::mod_alphabet;
};

// True when every field is in its accepted range.
bool params_valid(const params& p) noexcept;

// What a call did, and what an object is. An object's state() is ok while
// its stream is live and otherwise one of the final values below, which every
// later call returns again without doing anything (more_output is never an
// object's state). A loop that calls again only on more_output ends.
enum class status : uint8_t {
  ok,           // the call did all it was asked: all input taken, all output out
  more_output,  // the output span is full (or was empty) and there is more to
                // write: call again with more room and the input not yet consumed
  finished,     // finish() has ended the stream; push and flush take nothing more
  malformed,    // decoder: the stream cannot come from an encoder with these
                // params; error_value() says what was wrong
  bad_params,   // construction: a field of params out of range
  no_memory,    // construction: the dictionary could not be allocated
  no_stream,    // the object was moved from and holds no stream
};

// A short English text for a status, such as "malformed stream".
const char* status_text(status s) noexcept;

// What one call did. The output span past `produced` may have been used as
// scratch.
struct result {
  size_t consumed = 0;  // input octets taken
  size_t produced = 0;  // output octets written, at the start of the span
  status state = status::ok;
};

// The figures of one mode test: the window that has just closed and the run's
// report counters at that moment, as the live ratio display draws them.
struct mode_test_figures {
  uint16_t window_char_bits = 0;  // 8 x characters in the window
  uint16_t window_code_bits = 0;  // codeword bits the window's strings cost
  int64_t bytes_in = 0;           // characters read so far
  int64_t bytes_out = 0;          // the report's count of octets written so far
};

// Called by the encoder at every mode test, from inside push(); must not call
// back into the same encoder.
using mode_test_hook = void (*)(void* ctx, const mode_test_figures& figures);

// Output room that always suffices for an encoder: the most octets it writes
// for n input octets pushed in any pieces and a finish (each flush adds at
// most 5 octets more).
constexpr size_t encoder_bound(size_t n) noexcept { return 2 * n + n / 8 + 16; }

// Output room that always suffices for one decoder push of n stream octets
// made when the previous call returned ok (nothing held back): no codeword is
// narrower than the starting width, char_bits + 1 but at least 3, a codeword
// spells at most max_string_len characters, and up to 15 bits of a codeword
// may be pending from earlier pushes. REQUIRES: params_valid(p).
constexpr size_t decoder_bound(size_t n, const params& p) noexcept {
  const size_t start_bits = p.char_bits + 1u < 3 ? 3 : p.char_bits + 1u;
  return ((8 * n + 15) / start_bits + 1) * p.max_string_len;
}

struct encoder_state;
struct decoder_state;

class encoder {
 public:
  explicit encoder(const params& p) noexcept;
  ~encoder();
  encoder(encoder&&) noexcept;
  encoder& operator=(encoder&&) noexcept;

  // ok while the stream is live; finished after finish(); bad_params or
  // no_memory after a failed construction; no_stream once moved from.
  status state() const noexcept;

  // Compresses `in` into `out`. ok: all of `in` was taken and all its output
  // written. more_output: call again with more room and in[consumed..].
  result push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept;

  // Makes everything pushed so far decodable at once by the far end. In
  // compressed mode it sends the pending string and FLUSH and completes the
  // octet; the stream then goes on and stays valid for any decoder.
  // ok or more_output, as for push.
  result flush(std::span<uint8_t> out) noexcept;

  // Ends the stream, as the programs do at the end of their input: finished
  // once all of it is out, else more_output. After it push and flush return
  // finished and take nothing; finish again returns finished.
  result finish(std::span<uint8_t> out) noexcept;

  // Octets taken by push and octets written into the caller's spans.
  int64_t octets_in() const noexcept;
  int64_t octets_out() const noexcept;

  // The statistics report's count of octets out: octets_out() less the EID
  // octets and the two octets of each switch into compressed mode.
  int64_t report_bytes_out() const noexcept;

  // The most recent mode test, and how many have run.
  mode_test_figures last_mode_test() const noexcept;
  uint64_t mode_tests() const noexcept;
  void set_mode_test_hook(mode_test_hook hook, void* ctx) noexcept;

 private:
  std::unique_ptr<encoder_state> s_;
  status empty_;  // what state() says while s_ is null: no_memory, or no_stream once moved from
};

class decoder {
 public:
  explicit decoder(const params& p) noexcept;
  ~decoder();
  decoder(decoder&&) noexcept;
  decoder& operator=(decoder&&) noexcept;

  // ok while the stream is live; finished after a finish() that found the
  // stream complete; malformed once the stream has been found malformed (then
  // error_value() says why); bad_params, no_memory or no_stream as for encoder.
  status state() const noexcept;

  // Decodes `in` into `out`. ok: all of `in` taken, everything decoded from
  // it written. more_output: call again with more room and in[consumed..].
  // malformed: everything decoded before the bad item is written, and
  // `consumed` includes the octets of the bad item that were read.
  result push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept;

  // The end of the stream: writes out what is still held back (more_output
  // while it does not fit) and returns finished, or malformed for a stream
  // that ends right after the escape character (error value 65535).
  result finish(std::span<uint8_t> out) noexcept;

  // The offending codeword, the octet that followed the escape character,
  // a data octet outside the alphabet, or 65535 for a stream ending after the
  // escape character. 0 while state() is not malformed.
  uint16_t error_value() const noexcept;

  // Octets taken by push and octets written into the caller's spans.
  int64_t octets_in() const noexcept;
  int64_t octets_out() const noexcept;

 private:
  std::unique_ptr<decoder_state> s_;
  status empty_;  // what state() says while s_ is null: no_memory, or no_stream once moved from
};

}  // namespace zorv
