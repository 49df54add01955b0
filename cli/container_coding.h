// Whole containers: compressing an input into one, decoding one (or several
// appended) back, and listing one, with frames coded on worker threads. The
// output is the same octets whatever the number of workers.
#pragma once

#include <cstdint>

#include "cli/container.h"
#include "cli/io.h"
#include "cli/progress.h"

namespace zorv_cli {

struct container_summary {
  container_header header;  // of the last container read or the one written
  uint64_t frames = 0;
  uint64_t original = 0;    // octets of content
  uint64_t compressed = 0;  // octets of container
  uint64_t checksum = 0;    // XXH3-64 of the content of the last container
  uint64_t members = 1;     // containers appended one after another
};

// workers: threads that code frames; 0 codes them on the calling thread.
// meter may be null. Frames are coded at once only as long as the memory
// they take stays within memory_limit octets (0: no limit but the number of
// frames in flight); one frame is always coded. Throw io_error when reading
// or writing fails.
container_summary compress_container(source& in, sink& out, const container_header& h,
                                     unsigned workers, progress_meter* meter,
                                     uint64_t memory_limit = 0);

// Writes only checked frames, in order, and stops at the first fault in
// stream order (container_error), whatever the number of workers. A frame
// that alone needs more than memory_limit is such a fault.
container_summary decompress_container(source& in, sink& out, unsigned workers,
                                       progress_meter* meter, uint64_t memory_limit = 0);

// Reads the structure and every record's check, but decodes nothing.
container_summary list_container(source& in);

}  // namespace zorv_cli
