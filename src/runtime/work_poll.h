// The keyboard is watched while the pipeline works: long-running operations
// of the table store call workTick(), which looks at the clock only every few
// thousand calls and runs the installed poll (the console's key reader) at most
// every 50 ms. The poll may throw RunEnding after a cancel key.
#pragma once

#include <cstdint>

namespace cosimat {

void setWorkPoll(void (*poll)());

namespace internal {
extern uint32_t g_workTicks;
void workTickSlow();
}  // namespace internal

inline void workTick() {
  if (++internal::g_workTicks >= 4096) internal::workTickSlow();
}

}  // namespace cosimat
