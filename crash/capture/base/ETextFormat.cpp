/*
 * Builds new strings for the HTML report and mail text, leaving each input unchanged. Every
 * function works on single bytes, so bytes of 128 and above pass through as they are.
 */
#include "crash/capture/base/ETextFormat.h"

#include <cstdio>

std::string EscapeHTML(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&#039;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == ' ' && i + 1 < text.size() && text[i + 1] == ' ') {
      // Only a pair of blanks becomes two non-breaking spaces; three blanks give "&nbsp;&nbsp;"
      // and one plain blank.
      out += "&nbsp;&nbsp;";
      ++i;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Only a CR LF pair becomes a break; a lone CR or LF is copied unchanged.
      out += "<br>\r\n";
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string CollapseControlChars(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 32) {
      out += text[i];
      continue;
    }
    // The blank stands for the whole run: "a\r\n\tb" becomes "a b".
    out += ' ';
    while (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 32) ++i;
  }
  return out;
}

std::string PadRightBlanks(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string FormatDuration(long long seconds) {
  static const struct {
    long long size;
    const char* unit;
  } kParts[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}};
  std::string out;
  // The plural "s" comes only above 1, so zero seconds reads "0 second".
  auto part = [](long long n, const char* unit) { return std::to_string(n) + " " + unit + (n > 1 ? "s" : ""); };
  for (const auto& p : kParts) {
    // Each unit takes the whole count and passes the remainder down: 90061 gives "1 day, 1 hour, 1
    // minute, 1 second".
    const long long n = seconds / p.size;
    seconds %= p.size;
    if (n != 0) out += part(n, p.unit) + ", ";
  }
  return out + part(seconds, "second");
}

std::string StrIf(bool condition, const std::string& text) { return condition ? text : std::string(); }

std::string FormatMailDate(const TMailDateParts& p) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The sign is printed separately and the offset split into hours and minutes: -180 minutes gives
  // "-0300".
  const int offset = p.utcOffsetMinutes < 0 ? -p.utcOffsetMinutes : p.utcOffsetMinutes;
  char text[64];
  // Month 1 maps to "Jan" through (month + 11) % 12, and the day of week is wrapped into 0 to 6
  // even when negative.
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02d%02d", kDays[(p.dayOfWeek % 7 + 7) % 7],
                p.day, kMonths[(p.month + 11) % 12], p.year, p.hour, p.minute, p.second,
                p.utcOffsetMinutes < 0 ? '-' : '+', offset / 60 % 100, offset % 60);
  return text;
}
