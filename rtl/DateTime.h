#pragma once
// The platform's date-time value: days since 1899-12-30 in the integer part, the time of day
// as a fraction. Dates before 1899-12-30 are negative and keep a positive time fraction.
#include <cstdint>

using TDateTime = double;

// Raise EConvertError for a date or time that does not exist (year 1..9999).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time);

void DecodeDate(TDateTime dateTime, int& year, int& month, int& day);
void DecodeTime(TDateTime dateTime, int& hour, int& minute, int& second, int& millisecond);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dateTime);

bool IsLeapYear(int year);
// The local date and time of the system clock.
TDateTime Now();
