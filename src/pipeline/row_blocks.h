// Blocks of rows made by the sweep's threads while the calling thread uses
// the block before: the matrices' cells and the exports' lines. Each row is
// made by one thread from inputs that do not depend on the others, so the
// bytes do not depend on the number of threads; the calling thread takes the
// rows in order and raises every error itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/helper_thread.h"
#include "pipeline/cross_product.h"

namespace cosimat {

// Cells of a block below which one thread more would cost more than it
// shares.
constexpr size_t kCellsPerThread = 4096;

// Threads that make the rows of one block at a time while the calling
// thread goes on: start hands them the rows, wait returns when every row is
// made. Started once for a phase, so that a block costs no thread start. With
// no threads, start makes the rows itself. One thread makes the rows in order.
struct RowWorkers {
  explicit RowWorkers(size_t threads) {
    for (size_t t = 0; t < threads; ++t) threads_.push_back(startHelperThread([this] { work(); }));
  }
  ~RowWorkers() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return idle(); });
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
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return idle(); });
      make_ = std::move(make);
      next_ = first;
      last_ = last;
      ++job_;
    }
    wake_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return idle(); });
  }

 private:
  // Every row handed out is made and no thread is among them.
  bool idle() const { return inside_ == 0 && next_ >= last_; }
  void work() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || job_ != seen; });
        if (stop_) return;
        seen = job_;
        ++inside_;
      }
      for (int64_t r = next_++; r < last_; r = next_++) make_(r);
      bool last;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last = --inside_ == 0;
      }
      if (last) done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void(int64_t)> make_;
  std::atomic<int64_t> next_{0};
  int64_t last_ = 0;
  uint64_t job_ = 0;
  int inside_ = 0;
  bool stop_ = false;
};

// The threads for blocks of `rows` rows of `cellsPerRow` cells: none when a
// block is too small to share.
inline size_t rowThreadsFor(size_t rows, size_t cellsPerRow) {
  const size_t threads = std::min<size_t>(
      {crossProductThreads(), rows, std::max<size_t>(1, rows * cellsPerRow / kCellsPerThread)});
  return threads <= 1 ? 0 : threads;
}

}  // namespace cosimat
