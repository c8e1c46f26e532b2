#pragma once
// Text formatting shared by the report and its delivery: HTML escaping, control characters,
// padding, durations and the mail date. Pure text work.
#include <string>

// "&", the double quote, "'", "<", ">", two blanks and CR LF, in that order.
std::string EscapeHTML(const std::string& text);
// Every run of characters below 32 becomes one blank.
std::string CollapseControlChars(const std::string& text);
// Blanks up to width; a longer text is unchanged.
std::string PadRightBlanks(const std::string& text, std::size_t width);
// "1 day, 2 hours, 3 minutes, 4 seconds": parts above zero, the seconds always.
std::string FormatDuration(long long seconds);
std::string StrIf(bool condition, const std::string& text);

struct TMailDateParts {
  int year, month, day, dayOfWeek;  // dayOfWeek 0 = Sunday
  int hour, minute, second;
  int utcOffsetMinutes;  // local time minus UTC
};
// "Sat, 12 Dec 2026 18:03:09 -0300" (RFC 822 and 2822).
std::string FormatMailDate(const TMailDateParts& parts);
