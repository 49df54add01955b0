// What the parts of zorv._zorv share: the exception classes of
// zorv._errors, the parameters' checks and a view of an input buffer.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "zorv/zorv.h"

namespace zorv_python {

namespace py = pybind11;

// The classes of zorv._errors, held for the life of the process.
struct error_classes {
  PyObject* error;
  PyObject* malformed;
  PyObject* params;
  PyObject* finished;
  PyObject* container;
  PyObject* no_memory;
  PyObject* reduced;
};
inline error_classes errors;

[[noreturn]] inline void raise(PyObject* cls, const py::tuple& args) {
  py::object exc = py::reinterpret_borrow<py::object>(cls)(*args);
  PyErr_SetObject(cls, exc.ptr());
  throw py::error_already_set();
}

[[noreturn]] inline void raise_status(zorv_status s) {
  PyObject* cls = s == ZORV_FINISHED    ? errors.finished
                  : s == ZORV_BAD_PARAMS ? errors.params
                  : s == ZORV_NO_MEMORY  ? errors.no_memory
                                         : errors.error;
  raise(cls, py::make_tuple(zorv_status_text(s)));
}

[[noreturn]] inline void raise_malformed(uint16_t value, py::bytes decoded) {
  const std::string text = std::string(zorv_status_text(ZORV_MALFORMED)) + " (error value " +
                           std::to_string(value) + ")";
  raise(errors.malformed, py::make_tuple(text, value, decoded));
}

// An int argument in [lo, hi], else ParamsError naming it.
inline long long int_in_range(const char* name, const py::int_& value, long long lo, long long hi) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || v < lo || v > hi) {
    raise(errors.params, py::make_tuple(std::string(zorv_status_text(ZORV_BAD_PARAMS)) + ": " + name +
                                        " must be " + std::to_string(lo) + " to " + std::to_string(hi) +
                                        ", not " + py::str(static_cast<const py::handle&>(value)).cast<std::string>()));
  }
  return v;
}

inline uint16_t param_in_range(const char* name, const py::int_& value, long long lo, long long hi) {
  return static_cast<uint16_t>(int_in_range(name, value, lo, hi));
}

inline zorv_params make_params(const py::int_& dict_size, const py::int_& max_string, const py::int_& char_bits,
                        bool zorv4) {
  zorv_params p;
  p.dict_size = param_in_range("dict_size", dict_size, 512, 65535);
  p.max_string_len = param_in_range("max_string", max_string, 6, 250);
  p.char_bits = param_in_range("char_bits", char_bits, 1, 8);
  p.escape = zorv4 ? ZORV_ESCAPE_MOD_256 : ZORV_ESCAPE_MOD_ALPHABET;
  return p;
}

// A read-only view of any object with the buffer protocol, held while the
// call runs; nothing is copied.
class input_view {
 public:
  explicit input_view(const py::handle& obj) {
    if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~input_view() { PyBuffer_Release(&view_); }
  input_view(const input_view&) = delete;
  input_view& operator=(const input_view&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// One object is used by one thread at a time, as the C interface asks. A
// second thread waits, with the GIL released so the first can finish.
class object_lock {
 public:
  explicit object_lock(std::mutex& m) : lock_(m, std::try_to_lock) {
    if (!lock_.owns_lock()) {
      py::gil_scoped_release unlocked;
      lock_.lock();
    }
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Below 8 bits per character input octets are reduced to their low
// char_bits bits; a ReducedWarning says when that changed any, as the zorv
// program warns, since decoding will not give them back.
inline void warn_if_reduced(const input_view& in, unsigned char_bits) {
  if (char_bits >= 8) return;
  const uint8_t high = static_cast<uint8_t>(0xff << char_bits);
  size_t changed = 0;
  for (size_t i = 0; i < in.size(); ++i) changed += (in.data()[i] & high) != 0;
  if (changed == 0) return;
  const std::string text = "char_bits " + std::to_string(char_bits) + " changed " + std::to_string(changed) +
                           " octets (set bits above the " + std::to_string(char_bits) +
                           " low ones dropped): decoding will not give them back";
  if (PyErr_WarnEx(errors.reduced, text.c_str(), 1) != 0) throw py::error_already_set();
}

// The container functions and classes, defined beside the codec's.
void bind_container(py::module_& m);

}  // namespace zorv_python
