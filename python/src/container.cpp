// The .zrv container from Python, on the container library (zorv/zrv.h):
// whole containers in memory (compress, decompress) and a frame at a time
// for zorv.open (ContainerWriter, ContainerReader). The octets and the
// messages are those of the zorv program; frames are coded without the GIL.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common.h"
#include "zorv/zrv.h"

#include <pybind11/stl.h>

namespace zorv_python {
namespace {

[[noreturn]] void raise_container(const std::string& what) { raise(errors.container, py::make_tuple(what)); }

// Statuses that are not about the container read: the caller's parameters or memory.
[[noreturn]] void raise_zrv(zorv_zrv_status s) {
  if (s == ZORV_ZRV_NO_MEMORY) raise_status(ZORV_NO_MEMORY);
  if (s == ZORV_ZRV_BAD_PARAMS) raise(errors.params, py::make_tuple(zorv_zrv_status_text(s)));
  raise_container(zorv_zrv_status_text(s));
}

uint32_t frame_size_in_range(const py::int_& frame_size) {
  return static_cast<uint32_t>(
      int_in_range("frame_size", frame_size, ZORV_ZRV_MIN_FRAME_SIZE, ZORV_ZRV_MAX_FRAME_SIZE));
}

// Threads for `threads` (0: one per core).
unsigned thread_count(const py::int_& threads) {
  const auto n = static_cast<unsigned>(int_in_range("threads", threads, 0, 1024));
  return n != 0 ? n : std::max(1u, std::thread::hardware_concurrency());
}

// A bytes object of `room` octets to be filled without the GIL, then cut to
// what was written: the result is not copied.
class bytes_out {
 public:
  explicit bytes_out(size_t room) : obj_(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room))) {
    if (obj_ == nullptr) throw py::error_already_set();
  }
  ~bytes_out() { Py_XDECREF(obj_); }
  bytes_out(const bytes_out&) = delete;
  bytes_out& operator=(const bytes_out&) = delete;
  uint8_t* data() { return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(obj_)); }
  py::bytes take(size_t written) {
    if (_PyBytes_Resize(&obj_, static_cast<Py_ssize_t>(written)) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(std::exchange(obj_, nullptr));
  }

 private:
  PyObject* obj_;
};

py::bytes compress(const py::buffer& data, const py::int_& dict_size, const py::int_& max_string,
                   const py::int_& char_bits, bool zorv4, const py::int_& threads,
                   const std::optional<py::int_>& frame_size) {
  zorv_zrv_options o = zorv_zrv_default_options();
  o.params = make_params(dict_size, max_string, char_bits, zorv4);
  o.frame_size = frame_size ? frame_size_in_range(*frame_size) : 0;
  o.threads = thread_count(threads);
  input_view in(data);
  warn_if_reduced(in, o.params.char_bits);
  const size_t cap = zorv_zrv_compress_bound(in.size());
  if (cap == 0) raise_status(ZORV_NO_MEMORY);
  bytes_out out(cap);
  size_t written = 0;
  zorv_zrv_status s;
  {
    py::gil_scoped_release unlocked;
    s = zorv_zrv_compress(in.data(), in.size(), out.data(), cap, &o, &written);
  }
  if (s != ZORV_ZRV_OK) raise_zrv(s);
  return out.take(written);
}

using reader_ptr = std::unique_ptr<zorv_zrv_reader, void (*)(zorv_zrv_reader*)>;

reader_ptr make_reader() {
  reader_ptr r(zorv_zrv_reader_create(), zorv_zrv_reader_free);
  if (!r) throw std::bad_alloc();
  return r;
}

// Decodes every container of in[0, n) with the streaming reader, frame
// after frame, each into place(frame record) (room for its original
// length). "" when all is right, else the first fault in the zorv program's
// words.
template <class Place>
std::string decode_in_order(const uint8_t* in, size_t n, Place place) {
  reader_ptr r = make_reader();
  for (size_t at = 0;;) {
    size_t taken = 0;
    zorv_zrv_item item;
    zorv_zrv_status s = zorv_zrv_reader_next(r.get(), in + at, n - at, &taken, &item);
    at += taken;
    if (s == ZORV_ZRV_NEED_INPUT) {
      s = zorv_zrv_reader_end(r.get());
      if (s == ZORV_ZRV_OK) return "";
    } else if (s == ZORV_ZRV_OK && item.kind == ZORV_ZRV_ITEM_FRAME) {
      size_t got = 0;
      s = zorv_zrv_reader_decode(r.get(), place(item.frame), item.frame.original_length, &got);
    }
    if (s == ZORV_ZRV_NO_MEMORY) throw std::bad_alloc();
    if (s != ZORV_ZRV_OK) return zorv_zrv_reader_error_text(r.get());
  }
}

// The first fault of a container that is known to have one, in the zorv
// program's words: the frames are decoded in order into scratch memory.
std::string first_fault(const uint8_t* in, size_t n) {
  std::vector<uint8_t> scratch;
  return decode_in_order(in, n, [&scratch](const zorv_zrv_frame& f) {
    scratch.resize(f.original_length);
    return scratch.data();
  });
}

// One frame to decode on a worker, and where its octets go.
struct frame_job {
  zorv_zrv_header header;
  zorv_zrv_frame frame;
  const uint8_t* stream;
  size_t offset;  // in the output
  zorv_zrv_status status = ZORV_ZRV_OK;
};

// The frames of a container whose structure was checked, decoded on
// `threads` threads into out, each container's content checked against its
// end record. False on any fault, which first_fault then names.
bool decode_in_parallel(const uint8_t* in, size_t n, uint8_t* out, unsigned threads) {
  reader_ptr r = make_reader();
  std::vector<frame_job> jobs;
  std::vector<std::pair<size_t, uint64_t>> ends;  // frames before each end record, its checksum
  std::vector<std::vector<uint8_t>> held;         // streams the reader kept rather than pointed into `in`
  size_t offset = 0;
  for (size_t at = 0;;) {
    size_t taken = 0;
    zorv_zrv_item item;
    const zorv_zrv_status s = zorv_zrv_reader_next(r.get(), in + at, n - at, &taken, &item);
    at += taken;
    if (s == ZORV_ZRV_NEED_INPUT) break;
    if (s != ZORV_ZRV_OK) return false;
    if (item.kind == ZORV_ZRV_ITEM_END) {
      ends.emplace_back(jobs.size(), item.end.checksum);
      continue;
    }
    const uint8_t* stream = item.stream;
    if (stream < in || stream + item.frame.compressed_length > in + n) {
      held.emplace_back(stream, stream + item.frame.compressed_length);
      stream = held.back().data();
    }
    jobs.push_back({item.header, item.frame, stream, offset});
    offset += item.frame.original_length;
  }
  if (zorv_zrv_reader_end(r.get()) != ZORV_ZRV_OK) return false;

  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t j; (j = next++) < jobs.size();) {
      frame_job& f = jobs[j];
      size_t written = 0;
      f.status = zorv_zrv_decode_frame(&f.header, &f.frame, f.stream, out + f.offset, f.frame.original_length,
                                       &written, nullptr);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::min<size_t>(threads, jobs.size()); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (std::any_of(jobs.begin(), jobs.end(), [](const frame_job& f) { return f.status != ZORV_ZRV_OK; })) {
    return false;
  }
  size_t first = 0;
  for (const auto& [last, checksum] : ends) {
    const size_t from = first < jobs.size() ? jobs[first].offset : offset;
    const size_t to = last < jobs.size() ? jobs[last].offset : offset;
    if (zorv_zrv_checksum_of(out + from, to - from) != checksum) return false;
    first = last;
  }
  return true;
}

py::bytes decompress(const py::buffer& data, const py::int_& threads) {
  const unsigned workers = thread_count(threads);
  input_view in(data);
  uint64_t size = 0;
  zorv_zrv_status s;
  {
    py::gil_scoped_release unlocked;
    s = zorv_zrv_decompressed_size(in.data(), in.size(), &size);
  }
  if (s == ZORV_ZRV_NO_MEMORY) raise_status(ZORV_NO_MEMORY);
  std::string fault;
  if (s != ZORV_ZRV_OK) {
    py::gil_scoped_release unlocked;
    fault = first_fault(in.data(), in.size());
  }
  if (!fault.empty()) raise_container(fault);
  bytes_out out(size);
  {
    py::gil_scoped_release unlocked;
    if (workers <= 1) {
      size_t written = 0;
      fault = decode_in_order(in.data(), in.size(), [&](const zorv_zrv_frame& f) {
        uint8_t* place = out.data() + written;
        written += f.original_length;
        return place;
      });
    } else if (!decode_in_parallel(in.data(), in.size(), out.data(), workers)) {
      fault = first_fault(in.data(), in.size());
    }
  }
  if (!fault.empty()) raise_container(fault);
  return out.take(size);
}

// Original octets in, container records out as each frame fills.
class container_writer {
 public:
  container_writer(const py::int_& dict_size, const py::int_& max_string, const py::int_& char_bits, bool zorv4,
                   const py::int_& frame_size)
      : content_(zorv_zrv_checksum_create(), zorv_zrv_checksum_free) {
    h_ = zorv_zrv_default_header();
    h_.params = make_params(dict_size, max_string, char_bits, zorv4);
    h_.frame_size = frame_size_in_range(frame_size);
    if (!content_) raise_status(ZORV_NO_MEMORY);
  }

  py::bytes write(const py::buffer& data) {
    input_view in(data);
    object_lock held(mutex_);
    if (closed_) raise(errors.error, py::make_tuple("write to a closed container"));
    warn_if_reduced(in, h_.params.char_bits);
    std::vector<uint8_t> out;
    if (!started_) start(out);
    const uint8_t* rest = in.data();
    size_t left = in.size();
    if (pending_.size() + left < h_.frame_size) {
      pending_.insert(pending_.end(), rest, rest + left);  // no frame fills: nothing to code
      return to_bytes(out);
    }
    zorv_zrv_status s = ZORV_ZRV_OK;
    {
      py::gil_scoped_release unlocked;  // frames are coded here
      while (left != 0 && s == ZORV_ZRV_OK) {
        const size_t n = std::min<size_t>(left, h_.frame_size - pending_.size());
        pending_.insert(pending_.end(), rest, rest + n);
        rest += n;
        left -= n;
        if (pending_.size() == h_.frame_size) s = write_frame(out);
      }
    }
    if (s != ZORV_ZRV_OK) raise_zrv(s);
    return to_bytes(out);
  }

  // The last frame, if any, and the end record; nothing after that.
  py::bytes close() {
    object_lock held(mutex_);
    std::vector<uint8_t> out;
    if (closed_) return to_bytes(out);
    if (!started_) start(out);
    zorv_zrv_status s = ZORV_ZRV_OK;
    if (!pending_.empty()) {
      py::gil_scoped_release unlocked;
      s = write_frame(out);
    }
    if (s != ZORV_ZRV_OK) raise_zrv(s);
    const zorv_zrv_end end{frames_, original_, zorv_zrv_checksum_value(content_.get())};
    uint8_t record[ZORV_ZRV_END_RECORD_SIZE];
    zorv_zrv_write_end_record(&end, record);
    out.insert(out.end(), record, record + sizeof record);
    closed_ = true;
    return to_bytes(out);
  }

 private:
  static py::bytes to_bytes(const std::vector<uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
  }
  void start(std::vector<uint8_t>& out) {
    uint8_t record[ZORV_ZRV_HEADER_SIZE];
    const zorv_zrv_status s = zorv_zrv_write_header(&h_, record);
    if (s != ZORV_ZRV_OK) raise_zrv(s);
    out.insert(out.end(), record, record + sizeof record);
    started_ = true;
  }
  // Codes the pending octets as the next frame; below 8 bits they are
  // reduced in place, so that the content's checksum is of what decoding
  // gives back.
  zorv_zrv_status write_frame(std::vector<uint8_t>& out) {
    const size_t at = out.size();
    out.resize(at + zorv_zrv_frame_bound(pending_.size()));
    size_t written = 0;
    const zorv_zrv_status s = zorv_zrv_encode_frame(&h_, frames_ + 1, pending_.data(), pending_.size(),
                                                    out.data() + at, out.size() - at, &written, nullptr,
                                                    pending_.data());
    out.resize(at + written);
    if (s != ZORV_ZRV_OK) return s;
    zorv_zrv_checksum_add(content_.get(), pending_.data(), pending_.size());
    ++frames_;
    original_ += pending_.size();
    pending_.clear();
    return s;
  }

  zorv_zrv_header h_;
  std::unique_ptr<zorv_zrv_checksum, void (*)(zorv_zrv_checksum*)> content_;
  std::vector<uint8_t> pending_;
  uint64_t frames_ = 0;
  uint64_t original_ = 0;
  bool started_ = false;
  bool closed_ = false;
  std::mutex mutex_;
};

// The containers of a file object, one checked frame at a time, with the
// streaming reader: the structure and every record's check as they are
// read, each frame's checksum before its octets are handed out, each end
// record against the content, and containers appended one after another.
class container_reader {
 public:
  explicit container_reader(py::object fp) : read_(fp.attr("read")), r_(make_reader()) {}

  // The next frame's original octets, or b"" once the input ended after a
  // whole container. Raises ContainerError, and again at every later call.
  py::bytes read_frame() {
    object_lock held(mutex_);
    if (!fault_.empty()) raise_container(fault_);
    while (!done_) {
      size_t taken = 0;
      zorv_zrv_item item;
      zorv_zrv_status s = zorv_zrv_reader_next(r_.get(), chunk_.data() + at_, chunk_.size() - at_, &taken, &item);
      at_ += taken;
      if (s == ZORV_ZRV_NEED_INPUT) {
        if (read_more()) continue;
        s = zorv_zrv_reader_end(r_.get());
        done_ = s == ZORV_ZRV_OK;
      } else if (s == ZORV_ZRV_OK && item.kind == ZORV_ZRV_ITEM_FRAME) {
        bytes_out frame(item.frame.original_length);
        size_t got = 0;
        {
          py::gil_scoped_release unlocked;
          s = zorv_zrv_reader_decode(r_.get(), frame.data(), item.frame.original_length, &got);
        }
        if (s == ZORV_ZRV_OK) return frame.take(got);
      }
      if (s == ZORV_ZRV_NO_MEMORY) raise_status(ZORV_NO_MEMORY);
      if (s != ZORV_ZRV_OK) {
        fault_ = zorv_zrv_reader_error_text(r_.get());
        raise_container(fault_);
      }
    }
    return py::bytes();
  }

 private:
  // The next piece of the file; false at its end.
  bool read_more() {
    const py::object got = read_(READ_OCTETS);
    if (got.is_none()) {
      fault_ = "the file object has no data ready: zorv reads files that block";
      raise_container(fault_);
    }
    input_view v(got);
    chunk_.assign(v.data(), v.data() + v.size());
    at_ = 0;
    return !chunk_.empty();
  }

  static constexpr size_t READ_OCTETS = 256 * 1024;
  py::object read_;
  reader_ptr r_;
  std::vector<uint8_t> chunk_;  // what the file gave last; the reader may point into it
  size_t at_ = 0;
  std::string fault_;
  bool done_ = false;
  std::mutex mutex_;
};

}  // namespace

void bind_container(py::module_& m) {
  m.attr("DEFAULT_FRAME_SIZE") = ZORV_ZRV_DEFAULT_FRAME_SIZE;
  m.def("compress", &compress, py::arg("data"), py::kw_only(), py::arg("dict_size") = 2048,
        py::arg("max_string") = 32, py::arg("char_bits") = 8, py::arg("zorv4") = false, py::arg("threads") = 0,
        py::arg("frame_size") = py::none(),
        "A .zrv container holding data, the octets the zorv program writes for a file of the same\n"
        "content and the same options. threads: threads that code frames, 0 for one per core (the\n"
        "output is the same for any count); frame_size: original octets per frame, 1024 to 67108864\n"
        "(default 512 KiB, and 256 KiB for data under 8 MiB, as zorv chooses for a file). Below 8 bits\n"
        "per character, octets are reduced to char_bits bits.");
  m.def("decompress", &decompress, py::arg("data"), py::kw_only(), py::arg("threads") = 0,
        "The content of one or more .zrv containers appended one after another, every checksum\n"
        "checked; frames are decoded on `threads` threads (0: one per core). Raises ContainerError,\n"
        "with the zorv program's words, for a damaged or truncated container or data that is none.");
  py::class_<container_writer>(m, "ContainerWriter", "Container records for original octets, a frame at a time.")
      .def(py::init<const py::int_&, const py::int_&, const py::int_&, bool, const py::int_&>())
      .def("write", &container_writer::write, py::arg("data"))
      .def("close", &container_writer::close);
  py::class_<container_reader>(m, "ContainerReader", "The checked frames of the containers in a file object.")
      .def(py::init<py::object>(), py::arg("fileobj"))
      .def("read_frame", &container_reader::read_frame);
}

}  // namespace zorv_python
