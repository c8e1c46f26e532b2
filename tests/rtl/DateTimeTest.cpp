/*
 * Tests the serial date helpers, where the integer part of a double counts days from serial 0 and
 * the fraction is the time of day. The tests check encoding and decoding, the weekday, rounding
 * just before midnight, rejected values, and Now against the local clock.
 */
#include "rtl/DateTime.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "rtl/Exception.h"

// Worked case: serial 0 is a Saturday (7). The day after it, 1900-01-01, is 2, and adding 31 for
// January and 28 for February gives 61 for March 1.
TEST(DateTime, EncodeDecodeAndWeekday) {
  static constexpr struct {
    int year, month, day;
    double serial;
    int weekday;  // 1 = Sunday
  } kCases[] = {
      {1899, 12, 30, 0, 7},
      {1899, 12, 31, 1, 1},
      {1899, 12, 29, -1, 6},
      {1900, 1, 1, 2, 2},
      {1900, 3, 1, 61, 5},  // 1900 was no leap year
      {2000, 2, 29, 36585, 3},
      {2026, 12, 7, 46363, 2},
      {2026, 12, 12, 46368, 7},
      {2027, 1, 3, 46390, 1},
      {1, 1, 1, -693593, 2},
      {9999, 12, 31, 2958465, 6},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.serial) << "row " << row;
    // 18:00 of that day; before 1899-12-30 the fraction is subtracted.
    const double evening = c.serial < 0 ? c.serial - 0.75 : c.serial + 0.75;
    int y, m, d;
    DecodeDate(evening, y, m, d);
    // Packing the date as yyyymmdd puts all three parts in one failure message.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day) << "row " << row;
    EXPECT_EQ(DayOfWeek(evening), c.weekday) << "row " << row;
  }
}

TEST(DateTime, TimeOfDay) {
  static constexpr struct {
    double value;
    int hour, minute, second, msec;
  } kCases[] = {
      {46363 + (9 * 3600 + 5 * 60 + 3) / 86400.0, 9, 5, 3, 0},
      {0.5, 12, 0, 0, 0},
      {-1.25, 6, 0, 0, 0},  // before 1899-12-30 the fraction still counts forwards
      {86399999.0 / 86400000.0, 23, 59, 59, 999},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    int h, m, s, ms;
    DecodeTime(c.value, h, m, s, ms);
    EXPECT_EQ(h, c.hour) << "row " << row;
    EXPECT_EQ(m, c.minute) << "row " << row;
    EXPECT_EQ(s, c.second) << "row " << row;
    EXPECT_EQ(ms, c.msec) << "row " << row;
  }
  // The fraction is seconds over 86400: 9:05:03 is 32703 / 86400.
  EXPECT_DOUBLE_EQ(EncodeTime(9, 5, 3, 0), (9 * 3600 + 5 * 60 + 3) / 86400.0);
}

TEST(DateTime, AlmostMidnightRoundsIntoTheNextDay) {
  // The value is 0.4 ms short of midnight of serial 46363. Decoding rounds to whole milliseconds,
  // so it lands on the next day at 0:00:00.000, the 8th, and the weekday moves from 2 to 3.
  const double lastInstant = 46363 + 86399999.6 / 86400000.0;
  int y, m, d, h, mi, s, ms;
  DecodeDate(lastInstant, y, m, d);
  DecodeTime(lastInstant, h, mi, s, ms);
  EXPECT_EQ(d, 8);
  // None of the parts is negative, so the sum is zero only when all four are.
  EXPECT_EQ(h + mi + s + ms, 0);
  EXPECT_EQ(DayOfWeek(lastInstant), 3);
}

// Rejected are February 29 in a non-leap year (1900 included), month 13, year 0, April 31, hour
// 24, minute 60 and millisecond 1000. 2024-02-29 is accepted.
TEST(DateTime, InvalidValuesRaise) {
  static constexpr struct {
    int a, b, c, d;
    bool isDate;
  } kCases[] = {
      {2026, 2, 29, 0, true}, {1900, 2, 29, 0, true}, {2026, 13, 1, 0, true}, {0, 1, 1, 0, true},
      {2026, 4, 31, 0, true}, {24, 0, 0, 0, false},   {23, 60, 0, 0, false},  {0, 0, 0, 1000, false},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    if (c.isDate)
      EXPECT_THROW(EncodeDate(c.a, c.b, c.c), EConvertError) << "row " << row;
    else
      EXPECT_THROW(EncodeTime(c.a, c.b, c.c, c.d), EConvertError) << "row " << row;
  }
  EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
}

TEST(DateTime, NowIsTheLocalClock) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  EXPECT_EQ(y, local.wYear);
  EXPECT_EQ(m, local.wMonth);
  EXPECT_EQ(d, local.wDay);  // may only differ in the millisecond around midnight
}
