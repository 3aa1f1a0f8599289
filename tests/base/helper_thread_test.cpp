#include "base/helper_thread.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace cosimat
