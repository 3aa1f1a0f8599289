// Threads kept for a whole phase that run one job at a time beside the
// calling thread: start hands every thread the job, each runs it once, and
// wait returns when all are back. A job costs no thread start, and the
// threads start with the caller's x87 precision (helper_thread.h).
//
// The threads sleep on condition variables: std::atomic::wait never wakes
// them under Wine.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/helper_thread.h"

namespace cosimat {

class WorkerPool {
 public:
  // At most `threads` threads: fewer when no more can be made (size() tells).
  explicit WorkerPool(size_t threads) {
    threads_ = startHelperThreads(threads, [this] { work(); });
  }
  ~WorkerPool() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return busy_ == 0; });
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t size() const { return threads_.size(); }

  // Once the job before is done on every thread, runs job() once on each.
  // What the caller wrote before the call is seen by the job. With no thread
  // (none could be made) the caller runs it once, before start returns.
  void start(std::function<void()> job) {
    if (threads_.empty()) {
      job();
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return busy_ == 0; });
      job_ = std::move(job);
      busy_ = threads_.size();
      ++generation_;
    }
    wake_.notify_all();
  }

  // Returns when every thread is back from the job; what the job wrote is
  // then seen by the caller.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  void work() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      job_();  // not replaced before every thread is back
      bool last;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last = --busy_ == 0;
      }
      if (last) done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void()> job_;
  uint64_t generation_ = 0;
  size_t busy_ = 0;
  bool stop_ = false;
};

}  // namespace cosimat
