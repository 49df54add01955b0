// Takes coded frames back in stream order and writes each as soon as it is
// done, on a thread of its own, while the caller goes on reading: so a run
// whose input trickles in through a pipe still writes every finished frame
// at once, and reading and writing overlap.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "cli/frame_coding.h"

namespace zorv_cli {

class ordered_writer {
 public:
  // write is called with each frame in order, on the writer's thread (or in
  // push() when not threaded); what it throws stops the writing and comes
  // back out of push() or finish(). At most `limit` frames wait, and their
  // weights (the memory each frame takes until written) stay within
  // byte_limit (0: no such limit), except that one frame may always wait.
  ordered_writer(bool threaded, size_t limit, std::function<void(coded_frame&)> write,
                 uint64_t byte_limit = 0);
  ~ordered_writer();
  ordered_writer(const ordered_writer&) = delete;
  ordered_writer& operator=(const ordered_writer&) = delete;

  // Waits until a frame of this weight may be queued: called before the
  // frame's work starts, so that its memory is not taken before there is
  // room for it.
  void wait_for_room(uint64_t weight);

  // Queues the next frame, waiting while there is no room for it.
  void push(std::future<coded_frame> frame, uint64_t weight = 0);

  // Waits until every queued frame is written.
  void finish();

 private:
  struct queued {
    std::future<coded_frame> frame;
    uint64_t weight;
  };

  void run();
  bool has_room(uint64_t weight) const;  // REQUIRES: mutex_ held
  void rethrow_failure();                // REQUIRES: mutex_ held

  std::function<void(coded_frame&)> write_;
  size_t limit_;
  uint64_t byte_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<queued> queue_;      // frames not yet written, oldest first
  uint64_t weight_in_flight_ = 0; // of the frames queued and the one being written
  bool writing_ = false;          // the writer holds a frame taken from the queue
  bool stopping_ = false;         // the writer ends once idle
  std::exception_ptr failure_;    // what stopped the writing
  std::thread thread_;            // not joinable when not threaded
};

}  // namespace zorv_cli
