#include "cli/container_coding.h"

#include "cli/checksum.h"
#include "cli/container_reader.h"
#include "cli/frame_coding.h"
#include "cli/ordered_writer.h"
#include "cli/worker_pool.h"

namespace zorv_cli {
namespace {

// The next frame of the input, or an empty one at its end. Below 8 bits
// per character its octets are reduced to their low char_bits bits, as the
// encoder reduces them: the checksums are of what decoding gives back.
std::vector<uint8_t> read_frame(source& in, const container_header& h) {
  std::vector<uint8_t> frame(h.frame_size);
  frame.resize(read_full(in, frame));
  if (h.p.char_bits < 8) {
    const uint8_t mask = static_cast<uint8_t>((1u << h.p.char_bits) - 1);
    for (uint8_t& c : frame) c &= mask;
  }
  return frame;
}

void write_compressed_frame(sink& out, const coded_frame& f, container_summary& s) {
  const auto header = encode_frame_header(
      {f.original_length, static_cast<uint32_t>(f.octets.size()), f.checksum}, s.frames + 1);
  out.write(header);
  out.write(f.octets);
  s.compressed += header.size() + f.octets.size();
}

}  // namespace

container_summary compress_container(source& in, sink& out, const container_header& h,
                                     unsigned workers, progress_meter* meter) {
  container_summary s;
  s.header = h;
  const auto header = encode_header(h);
  out.write(header);
  s.compressed = header.size();
  running_checksum content;
  uint64_t done = 0;  // original octets of the frames written
  {
    worker_pool pool(workers);
    ordered_writer writer(workers != 0, pool.in_flight_limit(), [&](coded_frame& f) {
      write_compressed_frame(out, f, s);
      ++s.frames;
      done += f.original_length;
      if (meter) meter->update(done, s.compressed, true);
    });
    for (bool more = true; more;) {
      std::vector<uint8_t> frame = read_frame(in, h);
      more = frame.size() == h.frame_size;
      if (frame.empty()) break;
      content.add(frame);
      s.original += frame.size();
      writer.push(pool.submit([p = h.p, f = std::move(frame)] { return encode_frame(p, f); }));
    }
    writer.finish();
  }
  s.checksum = content.value();
  const auto end = encode_end_record({s.frames, s.original, s.checksum});
  out.write(end);
  s.compressed += end.size();
  return s;
}

container_summary decompress_container(source& in, sink& out, unsigned workers,
                                       progress_meter* meter) {
  container_summary s;
  container_reader reader(in);
  running_checksum content;  // of the current container's frames written so far
  uint64_t written = 0;
  worker_pool pool(workers);
  ordered_writer writer(workers != 0, pool.in_flight_limit(), [&](coded_frame& f) {
    if (!f.error.empty()) throw container_error(f.error);
    out.write(f.octets);
    content.add(f.octets);
    written += f.octets.size();
    if (meter) meter->update(f.read_to, written, false);
  });
  try {
    for (container_item item; (item = reader.next()) != container_item::input_end;) {
      if (item == container_item::frame) {
        writer.push(pool.submit([p = reader.header().p, f = reader.frame(), n = reader.frames(),
                                 read_to = reader.octets_read(),
                                 stream = std::move(reader.stream())] {
          coded_frame decoded = decode_frame(p, stream, f, n);
          decoded.read_to = read_to;
          return decoded;
        }));
        continue;
      }
      writer.finish();
      if (content.value() != reader.end().checksum) {
        throw container_error(
            "end record disagrees with the frames: checksum mismatch in the whole content");
      }
      content.reset();
    }
  } catch (const container_error&) {
    // A fault found while reading lies after every frame already handed
    // out: a fault among those comes first, so the report names the first
    // fault in the stream, whatever the number of workers.
    writer.finish();
    throw;
  }
  s.header = reader.header();
  s.frames = reader.frames();
  s.original = written;
  s.compressed = reader.octets_read();
  s.checksum = reader.end().checksum;
  s.members = reader.members();
  return s;
}

container_summary list_container(source& in) {
  container_summary s;
  container_reader reader(in);
  for (container_item item; (item = reader.next(true)) != container_item::input_end;) {
    if (item == container_item::frame) s.original += reader.frame().original_length;
  }
  s.header = reader.header();
  s.frames = reader.frames();
  s.compressed = reader.octets_read();
  s.checksum = reader.end().checksum;
  s.members = reader.members();
  return s;
}

}  // namespace zorv_cli
