#include "cli/container_reader.h"

#include <new>

namespace zorv_cli {

// Input is read in pieces of at most this many octets: a stream comes
// through in as many as it needs, so memory follows what the input really
// holds, not what a damaged length claims.
constexpr size_t READ_STEP = 1 << 16;

container_reader::container_reader(source& in)
    : in_(in), reader_(zorv_zrv_reader_create()), chunk_(READ_STEP) {
  if (!reader_) throw std::bad_alloc();
}

void container_reader::fault() const {
  const zorv_zrv_status s = zorv_zrv_reader_end(reader_.get());
  if (s == ZORV_ZRV_NO_MEMORY) throw std::bad_alloc();
  throw container_error(zorv_zrv_reader_error_text(reader_.get()));
}

container_item container_reader::next(bool skip_stream) {
  for (;;) {
    zorv_zrv_item item;
    size_t taken = 0;
    const zorv_zrv_status s =
        zorv_zrv_reader_next(reader_.get(), chunk_.data() + taken_, filled_ - taken_, &taken, &item);
    taken_ += taken;
    if (s == ZORV_ZRV_NEED_INPUT) {
      taken_ = 0;
      filled_ = in_.read(chunk_);
      read_total_ += filled_;
      if (filled_ != 0) continue;
      if (zorv_zrv_reader_end(reader_.get()) != ZORV_ZRV_OK) fault();
      octets_read_ = read_total_;
      return container_item::input_end;
    }
    if (s != ZORV_ZRV_OK) fault();
    header_ = from_zrv(item.header);
    members_ = item.members;
    frames_ = item.frame_number;
    octets_read_ = item.offset;
    if (item.kind == ZORV_ZRV_ITEM_END) {
      end_ = {item.end.frames, item.end.length, item.end.checksum};
      return container_item::member_end;
    }
    frame_ = {item.frame.original_length, item.frame.compressed_length, item.frame.checksum};
    if (skip_stream) {
      stream_.clear();
    } else {
      stream_.assign(item.stream, item.stream + item.frame.compressed_length);
    }
    return container_item::frame;
  }
}

}  // namespace zorv_cli
