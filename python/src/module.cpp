// zorv._zorv: the streaming encoder and decoder and the bare link stream,
// over the C interface. Inputs are taken through the buffer protocol without
// a copy; calls on large inputs run without the GIL, so Python threads code
// in parallel. The exception classes live in zorv._errors.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "common.h"

namespace zorv_python {
namespace {

// Below this many input octets a call keeps the GIL: releasing and taking it
// back costs more than coding a short message.
constexpr size_t GIL_RELEASE_OCTETS = 32 * 1024;
// A scratch buffer that grew beyond this for one large call is given back.
constexpr size_t SCRATCH_KEEP_OCTETS = 1 << 20;

// Output room that grows while a call asks for more; reused between calls so
// that short messages allocate nothing but their result.
class scratch {
 public:
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  // At least `room` octets, keeping the first `keep`.
  void reserve(size_t room, size_t keep) {
    if (room <= size_) return;
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[room]);
    if (keep != 0) std::memcpy(bigger.get(), data_.get(), keep);
    data_ = std::move(bigger);
    size_ = room;
  }
  void trim() {
    if (size_ > SCRATCH_KEEP_OCTETS) {
      data_.reset();
      size_ = 0;
    }
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

struct outcome {
  zorv_status status;
  size_t written;  // octets of buf in use
};

// Calls step(in, n, out, room) until it no longer asks for more room,
// doubling the room each time, and appends its output to buf[0, written).
template <class Step>
outcome append_steps(Step step, const uint8_t* in, size_t n, size_t room, scratch& buf, size_t written) {
  buf.reserve(written + std::max<size_t>(room, 64), written);
  size_t taken = 0;
  for (;;) {
    const zorv_result r = step(in + taken, n - taken, buf.data() + written, buf.size() - written);
    taken += r.taken;
    written += r.written;
    if (r.status != ZORV_MORE_OUTPUT) return {r.status, written};
    buf.reserve(buf.size() * 2, written);
  }
}

// A step that takes no input: flush and finish.
template <class Call>
auto no_input(Call call) {
  return [call](const uint8_t*, size_t, uint8_t* out, size_t room) { return call(out, room); };
}

// Runs f() without the GIL when n input octets make it worth it.
template <class F>
outcome maybe_unlocked(size_t n, F f) {
  if (n < GIL_RELEASE_OCTETS) return f();
  py::gil_scoped_release unlocked;
  return f();
}

py::bytes take_bytes(scratch& buf, size_t written) {
  py::bytes out(reinterpret_cast<const char*>(buf.data()), written);
  buf.trim();
  return out;
}

// The C calls of one direction, so that one class serves both.
struct encoder_calls {
  using object = zorv_encoder;
  static object* create(const zorv_params* p) { return zorv_encoder_create(p); }
  static void free(object* o) { zorv_encoder_free(o); }
  static zorv_status state(const object* o) { return zorv_encoder_state(o); }
  static zorv_result push(object* o, const uint8_t* in, size_t n, uint8_t* out, size_t room) {
    return zorv_encoder_push(o, in, n, out, room);
  }
  static zorv_result finish(object* o, uint8_t* out, size_t room) { return zorv_encoder_finish(o, out, room); }
  static uint64_t octets_in(const object* o) { return zorv_encoder_octets_in(o); }
  static uint64_t octets_out(const object* o) { return zorv_encoder_octets_out(o); }
  static uint16_t error_value(const object*) { return 0; }
  static size_t room(size_t n, const zorv_params&) {
    // The bound always suffices; for a large input start at half of it and grow.
    const size_t bound = zorv_encoder_bound(n);
    return n <= SCRATCH_KEEP_OCTETS ? bound : bound / 2;
  }
};

struct decoder_calls {
  using object = zorv_decoder;
  static object* create(const zorv_params* p) { return zorv_decoder_create(p); }
  static void free(object* o) { zorv_decoder_free(o); }
  static zorv_status state(const object* o) { return zorv_decoder_state(o); }
  static zorv_result push(object* o, const uint8_t* in, size_t n, uint8_t* out, size_t room) {
    return zorv_decoder_push(o, in, n, out, room);
  }
  static zorv_result finish(object* o, uint8_t* out, size_t room) { return zorv_decoder_finish(o, out, room); }
  static uint64_t octets_in(const object* o) { return zorv_decoder_octets_in(o); }
  static uint64_t octets_out(const object* o) { return zorv_decoder_octets_out(o); }
  static uint16_t error_value(const object* o) { return zorv_decoder_error_value(o); }
  static size_t room(size_t n, const zorv_params& p) { return std::min(zorv_decoder_bound(n, &p), 4 * n + 4096); }
};

// One direction of a link: push, flush, finish, with the GIL released for
// large pushes. A stream that ended or failed raises at every later call.
template <class C>
class stream {
 public:
  stream(const py::int_& dict_size, const py::int_& max_string, const py::int_& char_bits, bool zorv4)
      : params_(make_params(dict_size, max_string, char_bits, zorv4)), o_(C::create(&params_)) {
    if (o_ == nullptr) raise_status(ZORV_NO_MEMORY);
  }
  ~stream() { C::free(o_); }
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;

  py::bytes push(const py::buffer& data) {
    input_view in(data);
    object_lock held(mutex_);
    check_live();
    if constexpr (std::is_same_v<C, encoder_calls>) warn_if_reduced(in, params_.char_bits);
    const outcome o = maybe_unlocked(in.size(), [&] {
      return append_steps([this](const uint8_t* p, size_t n, uint8_t* out, size_t room) {
        return C::push(o_, p, n, out, room);
      }, in.data(), in.size(), C::room(in.size(), params_), out_, 0);
    });
    return result(o);
  }

  py::bytes flush() {
    object_lock held(mutex_);
    check_live();
    if constexpr (std::is_same_v<C, encoder_calls>) {
      return result(append_steps(no_input([this](uint8_t* out, size_t room) {
        return zorv_encoder_flush(o_, out, room);
      }), nullptr, 0, 64, out_, 0));
    } else {
      // A decoder hands out all it can decode at every push: nothing is held.
      return py::bytes();
    }
  }

  py::bytes finish() {
    object_lock held(mutex_);
    check_live();
    return result(append_steps(no_input([this](uint8_t* out, size_t room) { return C::finish(o_, out, room); }),
                               nullptr, 0, 64, out_, 0));
  }

  uint64_t octets_in() const { return C::octets_in(o_); }
  uint64_t octets_out() const { return C::octets_out(o_); }
  bool ended() const { return C::state(o_) != ZORV_OK; }
  const zorv_params& params() const { return params_; }

 private:
  void check_live() const {
    const zorv_status s = C::state(o_);
    if (s == ZORV_MALFORMED) raise_malformed(C::error_value(o_), py::bytes());
    if (s != ZORV_OK) raise_status(s);
  }

  // The output as bytes; a malformed stream raises with the octets decoded
  // before the fault.
  py::bytes result(const outcome& o) {
    py::bytes out = take_bytes(out_, o.written);
    if (o.status == ZORV_MALFORMED) raise_malformed(C::error_value(o_), out);
    return out;
  }

  zorv_params params_;
  typename C::object* o_;
  std::mutex mutex_;
  scratch out_;
};

using encoder = stream<encoder_calls>;
using decoder = stream<decoder_calls>;

// A whole input through a fresh object: push, then finish.
template <class C>
py::bytes code_whole(const py::buffer& data, const py::int_& dict_size, const py::int_& max_string,
                     const py::int_& char_bits, bool zorv4) {
  const zorv_params p = make_params(dict_size, max_string, char_bits, zorv4);
  input_view in(data);
  if constexpr (std::is_same_v<C, encoder_calls>) warn_if_reduced(in, p.char_bits);
  std::unique_ptr<typename C::object, void (*)(typename C::object*)> o(C::create(&p), C::free);
  if (!o) raise_status(ZORV_NO_MEMORY);
  scratch buf;
  const outcome done = maybe_unlocked(in.size(), [&] {
    const outcome pushed = append_steps([&o](const uint8_t* q, size_t n, uint8_t* out, size_t room) {
      return C::push(o.get(), q, n, out, room);
    }, in.data(), in.size(), C::room(in.size(), p), buf, 0);
    if (pushed.status != ZORV_OK) return pushed;
    return append_steps(no_input([&o](uint8_t* out, size_t room) { return C::finish(o.get(), out, room); }),
                        nullptr, 0, 64, buf, pushed.written);
  });
  py::bytes out = take_bytes(buf, done.written);
  if (done.status == ZORV_MALFORMED) raise_malformed(C::error_value(o.get()), out);
  return out;
}

const char* const PARAMS_DOC =
    "dict_size: dictionary entries, 512 to 65535; max_string: longest string an entry holds, 6 to 250;\n"
    "char_bits: bits per character, 1 to 8 (input octets are reduced to these);\n"
    "zorv4: below 8 bits, advance the escape character modulo 256 as zorv4 does, instead of modulo\n"
    "2**char_bits as zorv4p does. Both ends of a link must use the same values: they are not sent.";

template <class S>
void bind_stream(py::module_& m, const char* name, const std::string& doc, const char* push_doc,
                 const char* flush_doc, const char* finish_doc) {
  py::class_<S>(m, name, doc.c_str())
      .def(py::init<const py::int_&, const py::int_&, const py::int_&, bool>(), py::arg("dict_size") = 2048,
           py::arg("max_string") = 32, py::arg("char_bits") = 8, py::arg("zorv4") = false)
      .def("push", &S::push, py::arg("data"), push_doc)
      .def("flush", &S::flush, flush_doc)
      .def("finish", &S::finish, finish_doc)
      .def_property_readonly("octets_in", &S::octets_in, "Octets taken by push so far.")
      .def_property_readonly("octets_out", &S::octets_out, "Octets handed out so far.")
      .def_property_readonly("ended", &S::ended,
                             "True once the stream has been finished or found malformed; every call then raises.")
      .def_property_readonly("dict_size", [](const S& s) { return s.params().dict_size; })
      .def_property_readonly("max_string", [](const S& s) { return s.params().max_string_len; })
      .def_property_readonly("char_bits", [](const S& s) { return s.params().char_bits; })
      .def_property_readonly("zorv4", [](const S& s) { return s.params().escape == ZORV_ESCAPE_MOD_256; });
}

}  // namespace
}  // namespace zorv_python

PYBIND11_MODULE(_zorv, m) {
  using namespace zorv_python;
  m.doc() = "The codec of zorv for Python: streaming objects and the bare link stream.";
  py::module_ err = py::module_::import("zorv._errors");
  const auto held = [&err](const char* name) { return py::object(err.attr(name)).release().ptr(); };
  errors.error = held("Error");
  errors.malformed = held("MalformedError");
  errors.params = held("ParamsError");
  errors.finished = held("FinishedError");
  errors.container = held("ContainerError");
  errors.no_memory = held("NoMemoryError");
  errors.reduced = held("ReducedWarning");

  bind_stream<encoder>(
      m, "Encoder",
      std::string("Encoder(dict_size=2048, max_string=32, char_bits=8, zorv4=False)\n\n"
                  "Compresses one direction of a link, like zlib.compressobj: push() what is to be sent,\n"
                  "flush() when the far end must be able to decode all of it now, finish() at the end.\n"
                  "Raises ParamsError for a parameter out of range.\n\n") + PARAMS_DOC,
      "Compresses data (any object with the buffer protocol) and returns the\n"
      "stream octets ready to send; some may be held back until the next call, flush() or finish().",
      "Returns what makes everything pushed so far decodable at once by the\n"
      "far end; the stream goes on and stays valid for any decoder.",
      "Ends the stream and returns its last octets. Every later call raises FinishedError.");
  bind_stream<decoder>(
      m, "Decoder",
      std::string("Decoder(dict_size=2048, max_string=32, char_bits=8, zorv4=False)\n\n"
                  "Decodes one direction of a link, like zlib.decompressobj, with the parameters the\n"
                  "encoder used. Raises ParamsError for a parameter out of range.\n\n") + PARAMS_DOC,
      "Decodes stream octets (any object with the buffer protocol) and returns all\n"
      "that they decode to so far. Raises MalformedError for a stream no encoder with these\n"
      "parameters writes; its .decoded holds what this call decoded before the fault, and every\n"
      "later call raises it again.",
      "Returns b'': push() already hands out everything it decoded. Raises like push()\n"
      "once the stream has ended or failed.",
      "The end of the stream: raises MalformedError (value 65535) when it stops right\n"
      "after the escape character. Every later call raises FinishedError.");

  m.def("encode_raw", &code_whole<encoder_calls>, py::arg("data"), py::kw_only(), py::arg("dict_size") = 2048,
        py::arg("max_string") = 32, py::arg("char_bits") = 8, py::arg("zorv4") = false,
        "The bare link stream for all of data, ended: the octets zorv4p writes for the same parameters\n"
        "(with zorv4=True, those of zorv4), and those of zorv --raw.");
  m.def("decode_raw", &code_whole<decoder_calls>, py::arg("data"), py::kw_only(), py::arg("dict_size") = 2048,
        py::arg("max_string") = 32, py::arg("char_bits") = 8, py::arg("zorv4") = false,
        "Decodes a whole bare link stream. Raises MalformedError for a stream no encoder with these\n"
        "parameters writes, or one that stops right after the escape character.");
  bind_container(m);
  m.attr("__version__") = zorv_version_string();
}
