// Day numbers and calendar dates, both ways, and which dates exist.
#include "numeric/calendar.h"

#include <gtest/gtest.h>

#include <tuple>

namespace cosimat {
namespace {

// The first and last dates sit on the year limits 1 and 9999 that validDate accepts, and
// 2000-02-29 is a leap day.
TEST(CalendarTest, DayNumbersRoundTrip) {
  for (auto [y, m, d] :
       {std::tuple{1, 1, 1}, {1999, 12, 31}, {2000, 2, 29}, {2024, 3, 5}, {9999, 12, 31}}) {
    int64_t day = dayNumber(y, m, d);
    int yy, mm, dd;
    calendarDate(day, &yy, &mm, &dd);
    EXPECT_EQ(std::tuple(yy, mm, dd), std::tuple(y, m, d));
  }
  // Two fixed anchors, because a round trip alone would also pass with every day number shifted.
  EXPECT_EQ(dayNumber(2000, 1, 1), 2451545);
  EXPECT_EQ(dayNumber(2000, 3, 1) - dayNumber(2000, 2, 28), 2);
}

TEST(CalendarTest, ValidDates) {
  // Century years decide the leap cases: 1900 divides by 100 but not by 400, so it has no February
  // 29, while 2000 does.
  const std::tuple<int, int, int, bool> cases[] = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
      {2024, 4, 30, true},  {2024, 4, 31, false}, {2024, 12, 31, true}, {2024, 13, 1, false},
      {2024, 0, 1, false},  {2024, 1, 0, false},  {0, 1, 1, false},     {1, 1, 1, true},
      {9999, 12, 31, true}, {10000, 1, 1, false},
  };
  for (auto [y, m, d, valid] : cases)
    EXPECT_EQ(validDate(y, m, d), valid) << y << "-" << m << "-" << d;
}

}  // namespace
}  // namespace cosimat
