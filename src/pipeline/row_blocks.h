// Blocks of rows made by the sweep's threads while the calling thread uses
// the block before: the matrices' cells and the exports' lines. Each row is
// made by one thread from inputs that do not depend on the others, so the
// bytes do not depend on the number of threads; the calling thread takes the
// rows in order and raises every error itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/worker_pool.h"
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
  explicit RowWorkers(size_t threads) : pool_(threads) {}

  // make(r) for every r of [first, last), once the rows handed before are made.
  void start(int64_t first, int64_t last, std::function<void(int64_t)> make) {
    if (pool_.size() == 0) {
      for (int64_t r = first; r < last; ++r) make(r);
      return;
    }
    pool_.wait();
    make_ = std::move(make);
    next_ = first;
    last_ = last;
    pool_.start([this] {
      for (int64_t r = next_++; r < last_; r = next_++) make_(r);
    });
  }
  void wait() { pool_.wait(); }

 private:
  std::function<void(int64_t)> make_;
  std::atomic<int64_t> next_{0};
  int64_t last_ = 0;
  WorkerPool pool_;  // last: stops before make_ goes
};

// The threads for blocks of `rows` rows of `cellsPerRow` cells: none when a
// block is too small to share.
inline size_t rowThreadsFor(size_t rows, size_t cellsPerRow) {
  const size_t threads = std::min<size_t>(
      {crossProductThreads(), rows, std::max<size_t>(1, rows * cellsPerRow / kCellsPerThread)});
  return threads <= 1 ? 0 : threads;
}

}  // namespace cosimat
