// The local calendar date and time (table headers, the unrecoverable-error
// log) and a monotonic clock for the keyboard poll.
#pragma once

#include <cstdint>

namespace cosimat {

struct LocalTime {
  int year = 1970;  // four digits
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The local time, or the fixed one tests set.
LocalTime localNow();
// The platform's clock, without the override.
LocalTime systemLocalNow();

// Milliseconds from an arbitrary start; never goes back.
int64_t monotonicMillis();

void sleepMillis(int ms);

// Tests fix the date written into headers; null restores the real clock.
void setLocalTimeOverride(const LocalTime* fixed);

}  // namespace cosimat
