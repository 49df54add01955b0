// The .zrv container from Python: whole containers in memory (compress,
// decompress), and a frame at a time for zorv.open (ContainerWriter,
// ContainerReader). The octets are those the zorv program writes, from the
// same code; frames are coded without the GIL.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/checksum.h"
#include "cli/container.h"
#include "cli/container_coding.h"
#include "cli/container_reader.h"
#include "cli/frame_coding.h"
#include "cli/io.h"
#include "common.h"

#include <pybind11/stl.h>

namespace zorv_python {
namespace {

using zorv_cli::container_error;
using zorv_cli::container_header;

[[noreturn]] void raise_container(const std::string& what) { raise(errors.container, py::make_tuple(what)); }

container_header header_for(const zorv_params& p, uint32_t frame_size) {
  container_header h;
  h.p = zorv::params{p.dict_size, p.max_string_len, p.char_bits, static_cast<zorv::escape_rule>(p.escape)};
  h.frame_size = frame_size;
  return h;
}

uint32_t frame_size_of(const std::optional<py::int_>& frame_size, uint64_t input_size) {
  if (!frame_size) return zorv_cli::default_frame_size(input_size);
  return static_cast<uint32_t>(int_in_range("frame_size", *frame_size, zorv_cli::MIN_FRAME_SIZE,
                                             zorv_cli::MAX_FRAME_SIZE));
}

// Worker threads for `threads` (0: one per core) and `frames` frames, as the
// zorv program counts them: none when one would do, so that the calling
// thread codes alone.
unsigned workers_for(const py::int_& threads, uint64_t frames) {
  uint64_t n = static_cast<uint64_t>(int_in_range("threads", threads, 0, 1024));
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  n = std::min<uint64_t>(n, std::max<uint64_t>(frames, 1));
  return n <= 1 ? 0 : static_cast<unsigned>(n);
}

py::bytes to_bytes(const std::vector<uint8_t>& v) {
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

py::bytes compress(const py::buffer& data, const py::int_& dict_size, const py::int_& max_string,
                   const py::int_& char_bits, bool zorv4, const py::int_& threads,
                   const std::optional<py::int_>& frame_size) {
  const zorv_params p = make_params(dict_size, max_string, char_bits, zorv4);
  input_view in(data);
  const container_header h = header_for(p, frame_size_of(frame_size, in.size()));
  const unsigned workers = workers_for(threads, (in.size() + h.frame_size - 1) / h.frame_size);
  zorv_cli::memory_source src({in.data(), in.size()});
  zorv_cli::memory_sink out;
  {
    py::gil_scoped_release unlocked;
    zorv_cli::compress_container(src, out, h, workers, nullptr);
  }
  return to_bytes(out.data);
}

py::bytes decompress(const py::buffer& data, const py::int_& threads) {
  input_view in(data);
  const unsigned workers = workers_for(threads, UINT64_MAX);
  zorv_cli::memory_source src({in.data(), in.size()});
  zorv_cli::memory_sink out;
  std::optional<std::string> fault;
  {
    py::gil_scoped_release unlocked;
    try {
      zorv_cli::decompress_container(src, out, workers, nullptr);
    } catch (const container_error& e) {
      fault = e.what();
    }
  }
  if (fault) raise_container(*fault);
  return to_bytes(out.data);
}

// Original octets in, container records out as each frame fills.
class container_writer {
 public:
  container_writer(const py::int_& dict_size, const py::int_& max_string, const py::int_& char_bits, bool zorv4,
                   const py::int_& frame_size)
      : h_(header_for(make_params(dict_size, max_string, char_bits, zorv4),
                      static_cast<uint32_t>(int_in_range("frame_size", frame_size, zorv_cli::MIN_FRAME_SIZE,
                                                         zorv_cli::MAX_FRAME_SIZE)))) {}

  py::bytes write(const py::buffer& data) {
    input_view in(data);
    object_lock held(mutex_);
    if (closed_) raise(errors.error, py::make_tuple("write to a closed container"));
    std::vector<uint8_t> out;
    if (!started_) start(out);
    std::span<const uint8_t> rest(in.data(), in.size());
    if (pending_.size() + rest.size() < h_.frame_size) {
      add(rest);  // no frame fills: nothing to code
      return to_bytes(out);
    }
    {
      py::gil_scoped_release unlocked;  // frames are coded here
      while (!rest.empty()) {
        const size_t n = std::min<size_t>(rest.size(), h_.frame_size - pending_.size());
        add(rest.first(n));
        rest = rest.subspan(n);
        if (pending_.size() == h_.frame_size) write_frame(out);
      }
    }
    return to_bytes(out);
  }

  // The last frame, if any, and the end record; nothing after that.
  py::bytes close() {
    object_lock held(mutex_);
    std::vector<uint8_t> out;
    if (closed_) return to_bytes(out);
    if (!started_) start(out);
    {
      py::gil_scoped_release unlocked;
      if (!pending_.empty()) write_frame(out);
    }
    append(out, zorv_cli::encode_end_record({frames_, original_, content_.value()}));
    closed_ = true;
    return to_bytes(out);
  }

 private:
  template <class Record>
  static void append(std::vector<uint8_t>& out, const Record& r) {
    out.insert(out.end(), r.begin(), r.end());
  }
  void start(std::vector<uint8_t>& out) {
    append(out, zorv_cli::encode_header(h_));
    started_ = true;
  }
  // Below 8 bits the octets are reduced as the encoder reduces them, so that
  // the checksums are of what decoding gives back.
  void add(std::span<const uint8_t> octets) {
    const size_t at = pending_.size();
    pending_.insert(pending_.end(), octets.begin(), octets.end());
    if (h_.p.char_bits < 8) {
      const uint8_t mask = static_cast<uint8_t>((1u << h_.p.char_bits) - 1);
      for (size_t i = at; i < pending_.size(); ++i) pending_[i] &= mask;
    }
  }
  void write_frame(std::vector<uint8_t>& out) {
    content_.add(pending_);
    const zorv_cli::coded_frame f = zorv_cli::encode_frame(h_.p, pending_);
    ++frames_;
    original_ += pending_.size();
    append(out, zorv_cli::encode_frame_header(
                    {f.original_length, static_cast<uint32_t>(f.octets.size()), f.checksum}, frames_));
    append(out, f.octets);
    pending_.clear();
  }

  container_header h_;
  std::vector<uint8_t> pending_;
  zorv_cli::running_checksum content_;
  uint64_t frames_ = 0;
  uint64_t original_ = 0;
  bool started_ = false;
  bool closed_ = false;
  std::mutex mutex_;
};

// Reads a Python file object through its read method, with the GIL held.
class file_source final : public zorv_cli::source {
 public:
  explicit file_source(py::object fp) : read_(fp.attr("read")) {}
  size_t read(std::span<uint8_t> buf) override {
    py::gil_scoped_acquire locked;
    const py::object got = read_(buf.size());
    if (got.is_none()) raise(errors.error, py::make_tuple("the file object would block: zorv reads blocking files"));
    input_view v(got);
    const size_t n = std::min(v.size(), buf.size());
    std::copy_n(v.data(), n, buf.data());
    return n;
  }

 private:
  py::object read_;
};

// The containers of a file object, one checked frame at a time: the
// structure and every record's check as they are read, each frame's
// checksum before its octets are handed out, each end record against the
// content, and containers appended one after another.
class container_reader {
 public:
  explicit container_reader(py::object fp) : src_(std::move(fp)) {}

  // The next frame's original octets, or b"" once the input ended after a
  // whole container. Raises ContainerError, and again at every later call.
  py::bytes read_frame() {
    object_lock held(mutex_);
    if (fault_) raise_container(*fault_);
    if (done_) return py::bytes();
    try {
      return next();
    } catch (const container_error& e) {
      fault_ = e.what();
      raise_container(*fault_);
    } catch (const py::error_already_set& e) {
      // The reader stopped inside a record: it cannot go on.
      fault_ = std::string("reading the file failed: ") + e.what();
      throw;
    }
  }

 private:
  py::bytes next() {
    if (!reader_) reader_.emplace(src_);
    for (;;) {
      const zorv_cli::container_item item = reader_->next();
      if (item == zorv_cli::container_item::input_end) {
        done_ = true;
        return py::bytes();
      }
      if (item == zorv_cli::container_item::member_end) {
        if (content_.value() != reader_->end().checksum) {
          throw container_error("end record disagrees with the frames: checksum mismatch in the whole content");
        }
        content_.reset();
        continue;
      }
      zorv_cli::coded_frame f;
      {
        py::gil_scoped_release unlocked;
        f = zorv_cli::decode_frame(reader_->header().p, reader_->stream(), reader_->frame(), reader_->frames());
        if (f.error.empty()) content_.add(f.octets);
      }
      if (!f.error.empty()) throw container_error(f.error);
      return to_bytes(f.octets);
    }
  }

  file_source src_;
  std::optional<zorv_cli::container_reader> reader_;
  zorv_cli::running_checksum content_;
  std::optional<std::string> fault_;
  bool done_ = false;
  std::mutex mutex_;
};

}  // namespace

void bind_container(py::module_& m) {
  m.attr("DEFAULT_FRAME_SIZE") = zorv_cli::DEFAULT_FRAME_SIZE;
  m.def("compress", &compress, py::arg("data"), py::kw_only(), py::arg("dict_size") = 2048,
        py::arg("max_string") = 32, py::arg("char_bits") = 8, py::arg("zorv4") = false, py::arg("threads") = 0,
        py::arg("frame_size") = py::none(),
        "A .zrv container holding data, the octets the zorv program writes for a file of the same\n"
        "content and the same options. threads: worker threads, 0 for one per core (the output is\n"
        "the same for any count); frame_size: original octets per frame, 1024 to 67108864 (default\n"
        "512 KiB, and 256 KiB for data under 8 MiB, as zorv chooses for a file). Below 8 bits per\n"
        "character, octets are reduced to char_bits bits.");
  m.def("decompress", &decompress, py::arg("data"), py::kw_only(), py::arg("threads") = 0,
        "The content of one or more .zrv containers appended one after another, every checksum\n"
        "checked. Raises ContainerError, with the zorv program's words, for a damaged or truncated\n"
        "container or data that is none.");
  py::class_<container_writer>(m, "ContainerWriter", "Container records for original octets, a frame at a time.")
      .def(py::init<const py::int_&, const py::int_&, const py::int_&, bool, const py::int_&>())
      .def("write", &container_writer::write, py::arg("data"))
      .def("close", &container_writer::close);
  py::class_<container_reader>(m, "ContainerReader", "The checked frames of the containers in a file object.")
      .def(py::init<py::object>(), py::arg("fileobj"))
      .def("read_frame", &container_reader::read_frame);
}

}  // namespace zorv_python
