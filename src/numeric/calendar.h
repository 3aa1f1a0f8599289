// Calendar dates as the day numbers date Values carry: Julian day numbers of
// the proleptic Gregorian calendar, 0 being the empty date.
#pragma once

#include <cstdint>

namespace cosimat {

int64_t dayNumber(int year, int month, int day);
void calendarDate(int64_t dayNum, int* year, int* month, int* day);

// A date of the years 1 to 9999 that exists (29 February in leap years only).
bool validDate(int year, int month, int day);

}  // namespace cosimat
