#include "base/helper_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/worker_pool.h"

namespace cosimat {
namespace {

// Long double sums made on helpers must round as on the main thread, whatever
// precision a new thread would start with.
TEST(HelperThreadTest, AHelperStartsWithTheCallersX87Precision) {
  const uint16_t original = x87ControlWord();
  const uint16_t precisions[] = {
      static_cast<uint16_t>((original & ~0x300) | 0x200),  // 53-bit significand
      static_cast<uint16_t>(original | 0x300),             // 64-bit significand
  };
  for (uint16_t wanted : precisions) {
    setX87ControlWord(wanted);
    uint16_t seen = 0;
    long double third = 0;
    startHelperThread([&] {
      seen = x87ControlWord();
      volatile long double one = 1, three = 3;
      third = one / three;
    }).join();
    volatile long double one = 1, three = 3;
    const long double here = one / three;
    setX87ControlWord(original);
    EXPECT_EQ(seen, wanted);
    EXPECT_EQ(third, here) << "control word " << wanted;
  }
}

// Threads that cannot be made: the pool keeps those it got, and with none
// the caller runs each job itself, so every job still runs.
TEST(HelperThreadTest, APoolGoesOnWithTheThreadsItCouldMake) {
  for (int64_t limit : {0, 1, 2, 5}) {
    SCOPED_TRACE(limit);
    setHelperThreadLimitForTesting(limit);
    {
      WorkerPool pool(4);
      setHelperThreadLimitForTesting(-1);
      EXPECT_EQ(pool.size(), static_cast<size_t>(std::min<int64_t>(limit, 4)));
      std::atomic<int> runs{0};
      for (int job = 0; job < 3; ++job) {
        pool.start([&] { runs.fetch_add(1); });
        pool.wait();
      }
      EXPECT_EQ(runs.load(), 3 * static_cast<int>(std::max<size_t>(pool.size(), 1)));
    }
    setHelperThreadLimitForTesting(-1);
  }
  setHelperThreadLimitForTesting(1);
  std::vector<std::thread> started = startHelperThreads(3, [] {});
  setHelperThreadLimitForTesting(-1);
  EXPECT_EQ(started.size(), 1u);
  for (std::thread& t : started) t.join();
}

}  // namespace
}  // namespace cosimat
