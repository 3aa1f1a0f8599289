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

}  // namespace
}  // namespace cosimat
