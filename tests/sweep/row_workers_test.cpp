#include "sweep/row_workers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace cosimat {
namespace {

// Blocks of rows one after the other, some empty, one started without a
// wait before it, with the threads of each kind: every row is made exactly
// once, each block's rows are made when wait returns, and no row of a block
// begins before every row of the blocks before it is made.
TEST(RowWorkersTest, EveryRowOfEveryBlockIsMadeOnceBeforeTheNextBlock) {
  const std::vector<int64_t> sizes = {0, 1, 3, 64, 0, 500, 7, 2000, 1, 10000};
  for (size_t threads : {size_t{0}, size_t{1}, size_t{7}}) {
    for (RowWorkers::Caller caller : {RowWorkers::Caller::kHelps, RowWorkers::Caller::kWaits}) {
      SCOPED_TRACE(testing::Message()
                   << threads << " threads, caller "
                   << (caller == RowWorkers::Caller::kHelps ? "helps" : "waits"));
      std::vector<int> made(12576, 0);
      std::vector<int64_t> before(made.size(), -1);  // rows made when the row began
      {
        RowWorkers workers(threads, caller);
        int64_t first = 0;
        for (int64_t size : sizes) {
          const int64_t last = first + size;
          workers.start(first, last, [&made, &before, first](int64_t r) {
            int64_t earlier = 0;
            for (int64_t i = 0; i < first; ++i) earlier += made[static_cast<size_t>(i)];
            before[static_cast<size_t>(r)] = earlier;
            ++made[static_cast<size_t>(r)];
          });
          if (size != 7) {
            workers.wait();
            for (int64_t r = first; r < last; ++r) ASSERT_EQ(made[static_cast<size_t>(r)], 1) << r;
          }
          first = last;
        }
      }
      size_t r = 0;
      int64_t first = 0;
      for (int64_t size : sizes) {
        for (int64_t i = 0; i < size; ++i, ++r) {
          ASSERT_EQ(made[r], 1) << r;
          ASSERT_EQ(before[r], first) << r;
        }
        first += size;
      }
    }
  }
}

// Workers whose caller waits make the rows on their one thread, in order.
TEST(RowWorkersTest, OneThreadWithTheCallerWaitingMakesTheRowsInOrder) {
  std::vector<int64_t> order;
  std::thread::id maker;
  bool oneMaker = true;
  {
    RowWorkers workers(1, RowWorkers::Caller::kWaits);
    for (int64_t first = 0; first < 3000; first += 1000) {
      workers.start(first, first + 1000, [&](int64_t r) {
        if (order.empty()) maker = std::this_thread::get_id();
        oneMaker = oneMaker && maker == std::this_thread::get_id();
        order.push_back(r);
      });
    }
  }  // the destructor waits for the last block
  ASSERT_EQ(order.size(), 3000u);
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int64_t>(i));
  EXPECT_TRUE(oneMaker);
  EXPECT_NE(maker, std::this_thread::get_id());
}

}  // namespace
}  // namespace cosimat
