// Blocks of rows made by the computing threads while the calling thread uses
// the block before: the matrices' cells and the exports' lines.
// Invariant: the bytes do not depend on the number of threads.
// - Each row is made by one thread, from inputs that do not depend on the
//   other rows.
// - The calling thread takes the rows in order and raises every error itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/helper_thread.h"
#include "base/thread_count.h"

namespace cosimat {

// Cells of a block below which one thread more would cost more than it
// shares.
constexpr size_t kCellsPerThread = 4096;

// Threads that make the rows of one block at a time while the calling
// thread goes on: start hands them the rows, wait returns when every row is
// made. Started once for a phase, so that a block costs no thread start. With
// no threads, start makes the rows itself.
//
// A block is done when its rows are made, not when every thread has been
// back: a thread that gets a processor late finds the rows taken, so that on a
// busy machine a block does not wait for it. The calling thread makes rows of
// the block too while it waits, unless the rows must be made in order: then
// one thread makes them, one after the other.
class RowWorkers {
 public:
  enum class Caller { kHelps, kWaits };

  explicit RowWorkers(size_t threads, Caller caller = Caller::kHelps)
      : helps_(caller == Caller::kHelps) {
    threads_ = startHelperThreads(threads, [this] { work(); });
  }
  ~RowWorkers() {
    wait();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  // make(r) for every r of [first, last), once the rows handed before are made.
  void start(int64_t first, int64_t last, std::function<void(int64_t)> make) {
    if (threads_.empty()) {
      for (int64_t r = first; r < last; ++r) make(r);
      return;
    }
    wait();
    auto job = std::make_shared<Job>(std::move(make), first, last);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      ++generation_;
    }
    wake_.notify_all();
  }

  // Returns when every row handed is made; what the rows wrote is then seen
  // by the caller.
  void wait() {
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job = job_;
    }
    if (!job) return;
    if (helps_) makeRows(*job);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return job->left.load(std::memory_order_acquire) == 0; });
  }

 private:
  struct Job {
    Job(std::function<void(int64_t)> m, int64_t first, int64_t last)
        : make(std::move(m)), next(first), end(last), left(last - first) {}
    std::function<void(int64_t)> make;
    std::atomic<int64_t> next;
    const int64_t end;
    std::atomic<int64_t> left;  // rows not yet made
  };

  void makeRows(Job& job) {
    for (int64_t r = job.next++; r < job.end; r = job.next++) {
      job.make(r);
      if (job.left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_all();
      }
    }
  }

  void work() {
    uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<Job> job;  // kept while its rows are taken, whatever starts meanwhile
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        job = job_;
      }
      makeRows(*job);
    }
  }

  const bool helps_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::shared_ptr<Job> job_;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: started once the rest is ready
};

// The threads for blocks of `rows` rows of `cellsPerRow` cells: none when a
// block is too small to share.
inline size_t rowThreadsFor(size_t rows, size_t cellsPerRow) {
  const size_t threads = std::min<size_t>(
      {computeThreads(), rows, std::max<size_t>(1, rows * cellsPerRow / kCellsPerThread)});
  return threads <= 1 ? 0 : threads;
}

}  // namespace cosimat
