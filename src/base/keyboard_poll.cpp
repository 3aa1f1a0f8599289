/*
 * Runs the installed poll once enough ticks and enough time have passed.
 */
#include "base/keyboard_poll.h"

#include "base/clock.h"

namespace cosimat {

namespace internal {
uint32_t g_workTicks = 0;
}

namespace {
void (*g_poll)() = nullptr;
int64_t g_lastPoll = 0;
}  // namespace

void setKeyboardPoll(void (*poll)()) { g_poll = poll; }

void internal::workTickSlow() {
  g_workTicks = 0;
  if (!g_poll) return;
  int64_t now = monotonicMillis();
  if (now - g_lastPoll < kWorkPollIntervalMillis) return;
  // Stored before the call, so a poll that throws still starts a new interval.
  g_lastPoll = now;
  g_poll();
}

}  // namespace cosimat
