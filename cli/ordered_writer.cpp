/*
 * Writes frames in the order they were pushed, with one thread waiting on each future in turn, or
 * inside push when there is no thread. push and wait_for_room block the caller while there is no
 * room; mutex_ guards the state both sides share, and changed_ wakes them. Callers must end with
 * finish, since the destructor drops frames still queued.
 */
#include "cli/ordered_writer.h"

namespace zorv_cli {

ordered_writer::ordered_writer(bool threaded, size_t limit, std::function<void(coded_frame&)> write,
                               uint64_t byte_limit)
    : write_(std::move(write)), limit_(limit), byte_limit_(byte_limit) {
  if (threaded) thread_ = std::thread([this] { run(); });
}

ordered_writer::~ordered_writer() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();  // after a failure nothing more is written
  }
  changed_.notify_all();
  thread_.join();
}

void ordered_writer::rethrow_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

// A frame heavier than byte_limit_ is let in when nothing is in flight, or it would wait for ever.
// With a limit of 100 and 60 in flight, 40 fits and 41 waits.
bool ordered_writer::has_room(uint64_t weight) const {
  if (queue_.size() >= limit_) return false;
  return byte_limit_ == 0 || weight_in_flight_ == 0 || weight_in_flight_ + weight <= byte_limit_;
}

void ordered_writer::wait_for_room(uint64_t weight) {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || has_room(weight); });
  rethrow_failure();
}

void ordered_writer::push(std::future<coded_frame> frame, uint64_t weight) {
  if (!thread_.joinable()) {
    coded_frame f = frame.get();
    write_(f);
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || has_room(weight); });
  rethrow_failure();
  queue_.push_back({std::move(frame), weight});
  weight_in_flight_ += weight;
  changed_.notify_all();
}

void ordered_writer::finish() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the last frame has left it while writing_ is still true.
  changed_.wait(lock, [this] { return failure_ || (queue_.empty() && !writing_); });
  rethrow_failure();
}

void ordered_writer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (!failure_ && !queue_.empty()); });
    if (stopping_) return;
    queued next = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    // Unlocked while the frame is awaited and written, so that push can queue more meanwhile.
    lock.unlock();
    std::exception_ptr failed;
    try {
      coded_frame f = next.frame.get();
      write_(f);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    writing_ = false;
    weight_in_flight_ -= next.weight;
    if (failed) failure_ = failed;
    changed_.notify_all();
  }
}

}  // namespace zorv_cli
