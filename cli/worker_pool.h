// Worker threads that code frames, handing back each result through a
// future so that the caller can take them in stream order.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/frame_coding.h"

namespace zorv_cli {

// The number of worker threads for -T n: n itself, or for 0 one per core
// the process may run on.
unsigned thread_count(unsigned requested);

class worker_pool {
 public:
  // With no workers, each task runs inside submit().
  explicit worker_pool(unsigned workers);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  template <typename Task>
  std::future<coded_frame> submit(Task&& task) {
    std::packaged_task<coded_frame()> job(std::forward<Task>(task));
    std::future<coded_frame> result = job.get_future();
    if (threads_.empty()) {
      job();
    } else {
      {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
      }
      wake_.notify_one();
    }
    return result;
  }

  // Frames to let wait for writing: enough to keep every worker busy while
  // the caller reads and writes, few enough that memory stays at a few
  // frames per worker.
  size_t in_flight_limit() const { return threads_.empty() ? 1 : 2 * threads_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<coded_frame()>> queue_;  // tasks not yet taken by a worker
  bool stopping_ = false;                                // the pool is going: workers end when idle
  std::vector<std::thread> threads_;
};

}  // namespace zorv_cli
