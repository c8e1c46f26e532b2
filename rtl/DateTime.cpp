/*
 * Converts between calendar fields and TDateTime by counting days with a 400-year-era civil
 * algorithm, shifted so that 1899-12-30 (kEpoch) is day zero. Every decoder goes through Split
 * first, which rounds to whole milliseconds before separating the day count from the time of day,
 * so DecodeDate, DecodeTime and DayOfWeek agree on the day a value falls in. The throwing encoders
 * wrap the Try forms, which check every field before converting.
 */
#include "rtl/DateTime.h"

#include <windows.h>

#include <cmath>
#include <cstdlib>

#include "rtl/Exception.h"

namespace {
constexpr std::int64_t kMSecsPerDay = 24 * 60 * 60 * 1000;

// Days from 1970-01-01 to a proleptic Gregorian date, for any year.
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // January and February count as the last months of the previous year, so a leap day falls at the
  // end of a shifted year: 2000-02-29 becomes y 1999 with doy 365.
  y -= m <= 2;
  // Floor division for negative years: y = -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era part is 4 * 146097 and doe is 135080, together 719468, so this
  // subtraction puts that date at zero.
  return era * 146097 + doe - 719468;
}
// Negative, since 1899 precedes 1970; subtracting it makes 1899-12-30 day 0, and 2000-01-01
// becomes 10957 + 25569 = 36526.
constexpr std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);

// Inverse of DaysFromCivil; z counts days from 1970, so callers add kEpoch to a TDateTime day
// count first.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The subtractions remove the era's leap days so that dividing by 365 gives the year within the
  // era, 0..399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March; mp 10 and 11 are January and February, which belong to the next
  // calendar year, hence the increment below.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be 1..12; TryEncodeDate checks it before calling.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Whole days since 1899-12-30 and milliseconds into that day, rounded to the millisecond
// first so that 23:59:59.9996 belongs to the next day.
void Split(TDateTime dateTime, std::int64_t& days, std::int64_t& msecs) {
  const std::int64_t total = std::llround(dateTime * kMSecsPerDay);
  // Division truncates toward zero and msecs takes the magnitude: -1.25 gives total -108000000,
  // days -1 and msecs 21600000, i.e. 1899-12-29 at 06:00.
  days = total / kMSecsPerDay;
  msecs = std::llabs(total) % kMSecsPerDay;
}
}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  date = static_cast<TDateTime>(DaysFromCivil(year, month, day) - kEpoch);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return false;
  // In milliseconds as a double, then scaled to days: 12:00:00.000 gives 43200000 / 86400000 =
  // 0.5.
  time = ((hour * 60 + minute) * 60 + second) * 1000.0 + millisecond;
  time /= kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) throw EConvertError("Invalid argument to date encode");
  return date;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime time;
  if (!TryEncodeTime(hour, minute, second, millisecond, time))
    throw EConvertError("Invalid argument to time encode");
  return time;
}

void DecodeDate(TDateTime dateTime, int& year, int& month, int& day) {
  std::int64_t days, msecs;
  Split(dateTime, days, msecs);
  // Split's days count from 1899-12-30; adding kEpoch turns them into days from 1970 as
  // CivilFromDays expects.
  CivilFromDays(days + kEpoch, year, month, day);
}

void DecodeTime(TDateTime dateTime, int& hour, int& minute, int& second, int& millisecond) {
  std::int64_t days, msecs;
  Split(dateTime, days, msecs);
  millisecond = static_cast<int>(msecs % 1000);
  second = static_cast<int>(msecs / 1000 % 60);
  minute = static_cast<int>(msecs / 60000 % 60);
  // Stays 0..23 because msecs is always below kMSecsPerDay.
  hour = static_cast<int>(msecs / 3600000);
}

int DayOfWeek(TDateTime dateTime) {
  std::int64_t days, msecs;
  Split(dateTime, days, msecs);
  // 1899-12-30 was a Saturday.
  const std::int64_t weekday = (days + 6) % 7;
  return static_cast<int>(weekday < 0 ? weekday + 7 : weekday) + 1;
}

TDateTime Now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Date and time come from one GetLocalTime call, so they cannot straddle midnight.
  return EncodeDate(now.wYear, now.wMonth, now.wDay) +
         EncodeTime(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}
