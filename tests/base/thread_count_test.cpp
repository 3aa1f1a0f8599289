// The count the phases get: judged again at each phase from the looks at the
// processors, kept while the looks are too close to tell.
#include "base/thread_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/processors.h"

namespace cosimat {
namespace {

// The looks the test hands out, in turn; a look past the last one fails.
std::vector<ProcessorTimes> g_looks;
size_t g_taken = 0;

bool nextLook(ProcessorTimes& now) {
  if (g_taken >= g_looks.size()) return false;
  now = g_looks[g_taken++];
  return true;
}

// Looks after `from` with an idle share of `idle` of every processor and one
// processor's worth of time for this process.
ProcessorTimes after(const ProcessorTimes& from, double wall, double idle, unsigned usable) {
  return {from.wall + wall, from.idle + idle * wall * usable, from.own + wall};
}

struct ThreadCountTest : ::testing::Test {
  const unsigned usable = usableProcessors();
  // The count when every processor but this process's is busy.
  const unsigned busy = threadsForProcessorTimes(usable, 0, {}, after({}, 0.1, 0.0, usable));

  void look(std::vector<ProcessorTimes> looks) {
    g_looks = std::move(looks);
    g_taken = 0;
    setProcessorTimesForTesting(nextLook);
  }
  void TearDown() override {
    setProcessorTimesForTesting(nullptr);
    setComputeThreadsForTesting(0);
  }
};

TEST_F(ThreadCountTest, EachPhaseIsJudgedFromTheLooksSinceTheLastThatTold) {
  const ProcessorTimes start{50.0, 1000.0, 0.01};
  const ProcessorTimes busyLook = after(start, 0.06, 0.0, usable);  // every processor busy
  const ProcessorTimes tooSoon = after(busyLook, 0.005, 1.0, usable);
  const ProcessorTimes idleLook = after(busyLook, 0.05, 1.0, usable);  // judged from busyLook
  look({start, busyLook, tooSoon, idleLook});
  watchProcessors();
  EXPECT_EQ(g_taken, 1u);
  EXPECT_EQ(computeThreads(), busy);
  EXPECT_EQ(computeThreads(), busy) << "a look too soon keeps the count";
  EXPECT_EQ(computeThreads(), usable) << "the idle time since the busy look";
  EXPECT_EQ(computeThreads(), usable) << "no more looks: the last count stands";
  EXPECT_EQ(g_taken, 4u);
}

// This process's threads on processors that other programs keep busy take
// part of their time; that part is no free processor (these looks do not
// tell the run queue).
TEST_F(ThreadCountTest, OwnTimeOnBusyProcessorsDoesNotRaiseTheCount) {
  const ProcessorTimes start{50.0, 1000.0, 0.01};
  const ProcessorTimes busyLook = after(start, 0.06, 0.0, usable);
  const ProcessorTimes sharedLook{busyLook.wall + 0.06, busyLook.idle,
                                  busyLook.own + 0.06 * usable / 2};
  const ProcessorTimes idleLook = after(sharedLook, 0.06, 1.0, usable);
  look({start, busyLook, sharedLook, idleLook});
  watchProcessors();
  EXPECT_EQ(computeThreads(), busy);
  EXPECT_EQ(computeThreads(), busy) << "half of every processor was this process's";
  EXPECT_EQ(computeThreads(), usable) << "idle processors let the count rise";
}

TEST_F(ThreadCountTest, WithoutLooksEveryUsableProcessorIsUsed) {
  look({});
  watchProcessors();
  EXPECT_EQ(computeThreads(), usable);
  const ProcessorTimes start{1.0, 2.0, 0.0};
  look({start});
  EXPECT_EQ(computeThreads(), usable) << "the first look tells nothing yet";
}

TEST_F(ThreadCountTest, ATestCountWinsOverTheLooks) {
  const ProcessorTimes start{50.0, 1000.0, 0.0};
  look({start, after(start, 0.1, 0.0, usable)});
  watchProcessors();
  setComputeThreadsForTesting(3);
  EXPECT_EQ(computeThreads(), 3u);
  setComputeThreadsForTesting(0);
  EXPECT_EQ(computeThreads(), busy);
}

TEST_F(ThreadCountTest, LongJobsTakeEveryUsableProcessorBusyOrNot) {
  const ProcessorTimes start{50.0, 1000.0, 0.0};
  look({start, after(start, 0.1, 0.0, usable)});
  watchProcessors();
  EXPECT_EQ(computeThreads(), busy);
  EXPECT_EQ(computeThreadsForLongJobs(), usable);
  setComputeThreadsForTesting(3);
  EXPECT_EQ(computeThreadsForLongJobs(), 3u) << "a test count wins here too";
}

// The system's own looks: the totals move the way the clocks do.
TEST(ProcessorTimesTest, TheSystemsTotalsMoveWithTheClocks) {
  ProcessorTimes before, now;
  ASSERT_TRUE(readProcessorTimes(before));
  // Spin until this thread has used 30 ms, however long that takes here.
  volatile unsigned long long spins = 0;
  do {
    for (int i = 0; i < 100000; ++i) spins = spins + 1;
    ASSERT_TRUE(readProcessorTimes(now));
  } while (now.own - before.own < 0.03);
  const double wall = now.wall - before.wall;
  EXPECT_GE(wall, 0.03 / usableProcessors());
  EXPECT_LT(wall, 600.0);
  EXPECT_GE(now.idle, before.idle);
  // Idle time is counted in steps of 10 ms or less on each processor.
  EXPECT_LE(now.idle - before.idle, usableProcessors() * (wall + 0.02))
      << "idle time in seconds, of the usable processors only";
}

}  // namespace
}  // namespace cosimat
