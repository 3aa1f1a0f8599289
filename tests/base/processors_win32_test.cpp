#include <windows.h>

#include <gtest/gtest.h>

#include <bit>

#include "base/processors.h"

namespace cosimat {
namespace {

// A process restricted to one processor (start /affinity, a job) runs one
// thread of work, not one per processor of the machine.
TEST(ProcessorsTest, CountsTheAffinityMaskNotTheMachine) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  EXPECT_EQ(usableProcessors(),
            static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process))));

  const DWORD_PTR lowest = process & (~process + 1);
  if (!SetProcessAffinityMask(GetCurrentProcess(), lowest)) GTEST_SKIP() << "affinity not settable";
  const unsigned seen = usableProcessors();
  SetProcessAffinityMask(GetCurrentProcess(), process);
  EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace cosimat
