#include <sched.h>

#include <gtest/gtest.h>

#include "base/processors.h"

namespace cosimat {
namespace {

// Under taskset or a cpuset the threads must not outnumber the processors
// the process may use: each one restricted set is counted as it stands.
TEST(ProcessorsTest, CountsTheAffinityMaskNotTheMachine) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  const int allowed = CPU_COUNT(&original);
  EXPECT_EQ(usableProcessors(), static_cast<unsigned>(allowed));

  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned seen = usableProcessors();
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(seen, 1u);
}

// Linux tells the whole machine and its run queue besides the usable
// processors' idle time.
TEST(ProcessorsTest, TellsTheMachineAndItsRunQueue) {
  ProcessorTimes before, now;
  ASSERT_TRUE(readProcessorTimes(before));
  ASSERT_TRUE(readProcessorTimes(now));
  EXPECT_GE(now.machine, usableProcessors());
  EXPECT_GE(now.machineIdle, now.idle);
  EXPECT_GE(now.machineIdle, before.machineIdle);
  EXPECT_GE(now.othersReady, 0);
}

}  // namespace
}  // namespace cosimat
