#include "cli/container_coding.h"

#include "cli/checksum.h"
#include "cli/container_reader.h"
#include "cli/frame_coding.h"
#include "cli/ordered_writer.h"
#include "cli/worker_pool.h"

namespace zorv_cli {
namespace {

// The next frame of the input, or an empty one at its end.
std::vector<uint8_t> read_frame(source& in, const container_header& h) {
  std::vector<uint8_t> frame(h.frame_size);
  frame.resize(read_full(in, frame));
  return frame;
}

// Memory a frame takes from when its work starts until it is written:
// compressing, the original and the encoder's room for its stream;
// decoding, the stream and the room for what it decodes to.
uint64_t compress_weight(size_t original) { return original + zorv::encoder_bound(original); }

uint64_t decode_weight(const frame_header& f, const zorv::params& p) {
  return uint64_t{f.original_length} + f.compressed_length + p.max_string_len + 256u;
}

std::string mib_text(uint64_t octets) { return std::to_string((octets + (1 << 20) - 1) >> 20) + " MiB"; }

void write_compressed_frame(sink& out, const coded_frame& f, container_summary& s) {
  const auto header = encode_frame_header(
      {f.original_length, static_cast<uint32_t>(f.octets.size()), f.checksum}, s.frames + 1);
  out.write(header);
  out.write(f.octets);
  s.compressed += header.size() + f.octets.size();
}

}  // namespace

container_summary compress_container(source& in, sink& out, const container_header& h,
                                     unsigned workers, progress_meter* meter, uint64_t memory_limit) {
  container_summary s;
  s.header = h;
  const auto header = encode_header(h);
  out.write(header);
  s.compressed = header.size();
  running_checksum content;
  uint64_t done = 0;  // original octets of the frames written
  {
    worker_pool pool(workers);
    ordered_writer writer(
        workers != 0, pool.in_flight_limit(),
        [&](coded_frame& f) {
          // Of the octets as they decode back, which the frame's coding gives.
          content.add(f.original);
          write_compressed_frame(out, f, s);
          ++s.frames;
          done += f.original_length;
          if (meter) meter->update(done, s.compressed, true);
        },
        memory_limit);
    for (bool more = true; more;) {
      std::vector<uint8_t> frame = read_frame(in, h);
      more = frame.size() == h.frame_size;
      if (frame.empty()) break;
      s.original += frame.size();
      const uint64_t weight = compress_weight(frame.size());
      writer.wait_for_room(weight);
      writer.push(pool.submit([p = h.p, f = std::move(frame)]() mutable { return encode_frame(p, std::move(f)); }), weight);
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
                                       progress_meter* meter, uint64_t memory_limit) {
  container_summary s;
  container_reader reader(in);
  running_checksum content;  // of the current container's frames written so far
  uint64_t written = 0;
  worker_pool pool(workers);
  ordered_writer writer(
      workers != 0, pool.in_flight_limit(),
      [&](coded_frame& f) {
        if (!f.error.empty()) throw container_error(f.error);
        out.write(f.octets);
        content.add(f.octets);
        written += f.octets.size();
        if (meter) meter->update(f.read_to, written, false);
      },
      memory_limit);
  try {
    for (container_item item; (item = reader.next()) != container_item::input_end;) {
      if (item == container_item::frame) {
        const uint64_t weight = decode_weight(reader.frame(), reader.header().p);
        if (memory_limit != 0 && weight > memory_limit) {
          throw container_error("frame " + std::to_string(reader.frames()) + " needs " + mib_text(weight) +
                                " to decode, more than the memory limit of " + mib_text(memory_limit) +
                                " (--memory=SIZE sets it)");
        }
        writer.wait_for_room(weight);
        writer.push(pool.submit([p = reader.header().p, f = reader.frame(), n = reader.frames(),
                                 read_to = reader.octets_read(),
                                 stream = std::move(reader.stream())] {
          coded_frame decoded = decode_frame(p, stream, f, n);
          decoded.read_to = read_to;
          return decoded;
        }), weight);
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
