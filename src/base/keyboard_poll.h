// The keyboard poll during work. Long-running work calls workTick() once per
// record or step. Every 256 ticks it looks at the clock, and at most every
// 50 ms it runs the installed poll (the console's key reader). A record of
// 2045 fields takes about 0.1 ms, so a cancel key takes effect well within
// 0.2 s. The poll may throw RunEnding after a cancel key.
#pragma once

#include <cstdint>

namespace cosimat {

// The least time between two runs of the poll.
constexpr int64_t kWorkPollIntervalMillis = 50;

// The poll workTick() runs; none (nullptr) at start-up.
void setKeyboardPoll(void (*poll)());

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

// n ticks at once, for work done in batches; the poll runs at most once.
// For n up to ticksBeforeLook() it equals n calls of workTick(), the poll,
// if due, coming after the last.
inline void workTicks(uint32_t n) {
  internal::g_workTicks += n;
  if (internal::g_workTicks >= 256) internal::workTickSlow();
}

}  // namespace cosimat
