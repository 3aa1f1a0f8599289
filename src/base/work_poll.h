// The keyboard is watched while the pipeline works: long-running operations
// of the table store call workTick(), which looks at the clock only every few
// hundred calls (a record of 2045 fields takes about 0.1 ms, so a cancel key
// still takes effect well within 0.2 s) and runs the installed poll (the
// console's key reader) at most every 50 ms. The poll may throw RunEnding
// after a cancel key.
#pragma once

#include <cstdint>

namespace cosimat {

void setWorkPoll(void (*poll)());

namespace internal {
extern uint32_t g_workTicks;
void workTickSlow();
}  // namespace internal

inline void workTick() {
  if (++internal::g_workTicks >= 256) internal::workTickSlow();
}

// How many workTick() calls may follow before one of them looks at the clock:
// a loop that does its work in runs takes runs of at most this many.
inline uint32_t ticksBeforeLook() { return 256 - internal::g_workTicks; }

// n ticks at once, for work done in batches: the poll runs at most once. For
// n at most ticksBeforeLook() that is what n calls of workTick() do, the poll,
// if due, after the last.
inline void workTicks(uint32_t n) {
  internal::g_workTicks += n;
  if (internal::g_workTicks >= 256) internal::workTickSlow();
}

}  // namespace cosimat
