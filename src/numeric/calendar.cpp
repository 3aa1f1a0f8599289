/*
 * Converts dates to day numbers and back in integer arithmetic; neither direction checks its
 * input, which validDate does separately.
 */
#include "numeric/calendar.h"

namespace cosimat {

int64_t dayNumber(int year, int month, int day) {
  // January and February count as months 10 and 11 of the year before, putting the leap day last:
  // 1 January 2000 gives a = 1, y = 6799, m = 10 and day number 2451545.
  int64_t a = (14 - month) / 12;
  int64_t y = year + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

void calendarDate(int64_t dayNum, int* year, int* month, int* day) {
  int64_t a = dayNum + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

bool validDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  int days = kDays[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) days = 29;
  return d <= days;
}

}  // namespace cosimat
