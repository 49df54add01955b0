// zorv: a dictionary compressor for serial links. The C++ classes: a thin
// header-only layer over the C interface of zorv/zorv.h, which does all the
// work; the streams are the same octets whichever is used.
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
#include <span>
#include <utility>

#include "zorv/zorv.h"

namespace zorv {

// The version of this header; version() gives that of the library linked.
inline constexpr int VERSION_MAJOR = ZORV_VERSION_MAJOR;
inline constexpr int VERSION_MINOR = ZORV_VERSION_MINOR;
inline constexpr int VERSION_PATCH = ZORV_VERSION_PATCH;
inline constexpr const char* VERSION_STRING = ZORV_VERSION_STRING;
inline const char* version() noexcept { return zorv_version_string(); }

// How the escape character advances when char_bits is below 8. With 8-bit
// characters both rules give the same stream. Encoder and decoder of a link
// must use the same rule: it is not carried.
enum class escape_rule : uint8_t {
  mod_256 = ZORV_ESCAPE_MOD_256,            // modulo 256 (the zorv4 program's streams)
  mod_alphabet = ZORV_ESCAPE_MOD_ALPHABET,  // modulo 2^char_bits (the zorv4p program's streams)
};

// Both ends of a link must use the same values: they are not carried.
struct params {
  uint16_t dict_size = 2048;     // dictionary entries and codewords, at least 512
  uint16_t max_string_len = 32;  // longest string an entry holds, 6 to 250
  uint16_t char_bits = 8;        // bits per character, 1 to 8; input octets are reduced to these
  escape_rule escape = escape_rule::mod_alphabet;
};

constexpr zorv_params to_c(const params& p) noexcept {
  return {p.dict_size, p.max_string_len, p.char_bits, static_cast<uint16_t>(p.escape)};
}

// True when every field is in its accepted range.
inline bool params_valid(const params& p) noexcept {
  const zorv_params c = to_c(p);
  return zorv_params_valid(&c) != 0;
}

// What a call did, and what an object is: the values of zorv_status. An
// object's state() is ok while its stream is live and otherwise one of the
// final values below, which every later call returns again without doing
// anything (more_output is never an object's state). A loop that calls again
// only on more_output ends.
enum class status : uint8_t {
  ok = ZORV_OK,                    // the call did all it was asked: all input taken, all output out
  more_output = ZORV_MORE_OUTPUT,  // the output span is full (or was empty) and there is more to
                                   // write: call again with more room and the input not yet consumed
  finished = ZORV_FINISHED,        // finish() has ended the stream; push and flush take nothing more
  malformed = ZORV_MALFORMED,      // decoder: the stream cannot come from an encoder with these
                                   // params; error_value() says what was wrong
  bad_params = ZORV_BAD_PARAMS,    // construction: a field of params out of range
  no_memory = ZORV_NO_MEMORY,      // construction: the object's memory could not be allocated
  no_stream = ZORV_NO_STREAM,      // the object was moved from and holds no stream
  bad_argument = ZORV_BAD_ARGUMENT,  // C interface only: a null object or pointer
};

// A short English text for a status, such as "malformed stream".
inline const char* status_text(status s) noexcept { return zorv_status_text(static_cast<zorv_status>(s)); }

// What one call did. The output span past `produced` may have been used as
// scratch.
struct result {
  size_t consumed = 0;  // input octets taken
  size_t produced = 0;  // output octets written, at the start of the span
  status state = status::ok;
};

constexpr result from_c(const zorv_result& r) noexcept {
  return {r.taken, r.written, static_cast<status>(r.status)};
}

// Output room that always suffices for an encoder: the most octets it writes
// for n input octets pushed in any pieces and a finish (each flush adds at
// most 5 octets more).
constexpr size_t encoder_bound(size_t n) noexcept { return ZORV_ENCODER_BOUND(n); }

// Output room that always suffices for one decoder push of n stream octets
// made when the previous call returned ok (nothing held back).
// REQUIRES: params_valid(p).
constexpr size_t decoder_bound(size_t n, const params& p) noexcept {
  return ZORV_DECODER_BOUND(n, p.char_bits, p.max_string_len);
}

// Batches: many links' calls in one (see zorv_encoder_push_batch for what
// they ask of the caller). The jobs are the C records; make them with
// make_job, read them with job_result.
inline status push_batch(std::span<zorv_encoder_job> jobs) noexcept {
  return static_cast<status>(zorv_encoder_push_batch(jobs.data(), jobs.size()));
}
inline status push_batch(std::span<zorv_decoder_job> jobs) noexcept {
  return static_cast<status>(zorv_decoder_push_batch(jobs.data(), jobs.size()));
}
inline result job_result(const zorv_encoder_job& j) noexcept { return from_c(j.result); }
inline result job_result(const zorv_decoder_job& j) noexcept { return from_c(j.result); }

#ifndef ZORV_FREESTANDING

// The objects own their C object, made on the heap; they may be moved, not copied.
class encoder {
 public:
  explicit encoder(const params& p) noexcept {
    const zorv_params c = to_c(p);
    h_ = zorv_encoder_create(&c);
    if (!zorv_params_valid(&c)) empty_ = status::bad_params;
  }
  ~encoder() { zorv_encoder_free(h_); }
  encoder(encoder&& other) noexcept : h_(std::exchange(other.h_, nullptr)), empty_(other.empty_) {
    other.empty_ = status::no_stream;
  }
  encoder& operator=(encoder&& other) noexcept {
    if (this != &other) {
      zorv_encoder_free(h_);
      h_ = std::exchange(other.h_, nullptr);
      empty_ = other.empty_;
      other.empty_ = status::no_stream;
    }
    return *this;
  }

  // ok while the stream is live; finished after finish(); bad_params or
  // no_memory after a failed construction; no_stream once moved from.
  status state() const noexcept { return h_ ? static_cast<status>(zorv_encoder_state(h_)) : empty_; }

  // Compresses `in` into `out`. ok: all of `in` was taken and all its output
  // written. more_output: call again with more room and in[consumed..].
  result push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept {
    return h_ ? from_c(zorv_encoder_push(h_, in.data(), in.size(), out.data(), out.size())) : none();
  }

  // Makes everything pushed so far decodable at once by the far end. In
  // compressed mode it sends the pending string and FLUSH and completes the
  // octet; the stream then goes on and stays valid for any decoder.
  // ok or more_output, as for push.
  result flush(std::span<uint8_t> out) noexcept {
    return h_ ? from_c(zorv_encoder_flush(h_, out.data(), out.size())) : none();
  }

  // Ends the stream, as the programs do at the end of their input: finished
  // once all of it is out, else more_output. state() says finished as soon as
  // the end is written, possibly before all of it is out: call finish again
  // while it returns more_output. After it push and flush return finished and
  // take nothing; finish again returns finished.
  result finish(std::span<uint8_t> out) noexcept {
    return h_ ? from_c(zorv_encoder_finish(h_, out.data(), out.size())) : none();
  }

  // Octets taken by push and octets written into the caller's spans.
  int64_t octets_in() const noexcept { return static_cast<int64_t>(zorv_encoder_octets_in(h_)); }
  int64_t octets_out() const noexcept { return static_cast<int64_t>(zorv_encoder_octets_out(h_)); }

  // The C object, or null while state() says there is none.
  zorv_encoder* native_handle() const noexcept { return h_; }

 private:
  result none() const noexcept { return {0, 0, empty_}; }

  zorv_encoder* h_ = nullptr;
  status empty_ = status::no_memory;  // what state() says while h_ is null
};

class decoder {
 public:
  explicit decoder(const params& p) noexcept {
    const zorv_params c = to_c(p);
    h_ = zorv_decoder_create(&c);
    if (!zorv_params_valid(&c)) empty_ = status::bad_params;
  }
  ~decoder() { zorv_decoder_free(h_); }
  decoder(decoder&& other) noexcept : h_(std::exchange(other.h_, nullptr)), empty_(other.empty_) {
    other.empty_ = status::no_stream;
  }
  decoder& operator=(decoder&& other) noexcept {
    if (this != &other) {
      zorv_decoder_free(h_);
      h_ = std::exchange(other.h_, nullptr);
      empty_ = other.empty_;
      other.empty_ = status::no_stream;
    }
    return *this;
  }

  // ok while the stream is live; finished after a finish() that found the
  // stream complete; malformed once the stream has been found malformed (then
  // error_value() says why); bad_params, no_memory or no_stream as for encoder.
  status state() const noexcept { return h_ ? static_cast<status>(zorv_decoder_state(h_)) : empty_; }

  // Decodes `in` into `out`. ok: all of `in` taken, everything decoded from
  // it written. more_output: call again with more room and in[consumed..].
  // malformed: everything decoded before the bad item is written, and
  // `consumed` includes the octets of the bad item that were read.
  result push(std::span<const uint8_t> in, std::span<uint8_t> out) noexcept {
    return h_ ? from_c(zorv_decoder_push(h_, in.data(), in.size(), out.data(), out.size())) : none();
  }

  // The end of the stream: writes out what is still held back (more_output
  // while it does not fit) and returns finished, or malformed for a stream
  // that ends right after the escape character (error value 65535).
  result finish(std::span<uint8_t> out) noexcept {
    return h_ ? from_c(zorv_decoder_finish(h_, out.data(), out.size())) : none();
  }

  // The offending codeword, the octet that followed the escape character,
  // a data octet outside the alphabet, or 65535 for a stream ending after the
  // escape character. 0 while state() is not malformed.
  uint16_t error_value() const noexcept { return h_ ? zorv_decoder_error_value(h_) : 0; }

  // Octets taken by push and octets written into the caller's spans.
  int64_t octets_in() const noexcept { return static_cast<int64_t>(zorv_decoder_octets_in(h_)); }
  int64_t octets_out() const noexcept { return static_cast<int64_t>(zorv_decoder_octets_out(h_)); }

  // The C object, or null while state() says there is none.
  zorv_decoder* native_handle() const noexcept { return h_; }

 private:
  result none() const noexcept { return {0, 0, empty_}; }

  zorv_decoder* h_ = nullptr;
  status empty_ = status::no_memory;  // what state() says while h_ is null
};

// A job for an object's push (and flush, when asked), into the room of `out`.
// An object without a stream makes a job that gets bad_argument.
inline zorv_encoder_job make_job(const encoder& e, std::span<const uint8_t> in, std::span<uint8_t> out,
                                 bool flush) noexcept {
  return {e.native_handle(), in.data(), in.size(), out.data(), out.size(), flush ? 1 : 0, {}};
}
inline zorv_decoder_job make_job(const decoder& d, std::span<const uint8_t> in, std::span<uint8_t> out) noexcept {
  return {d.native_handle(), in.data(), in.size(), out.data(), out.size(), {}};
}

#endif  // ZORV_FREESTANDING

}  // namespace zorv
