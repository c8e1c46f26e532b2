/*
 * Checks the text formatting helpers through tables of inputs and expected outputs: HTML escaping,
 * control-character collapsing, padding, readable durations, conditional strings and mail-style
 * dates with a signed hours-and-minutes time zone.
 */
#include "crash/capture/base/ETextFormat.h"

#include <gtest/gtest.h>

// The ampersand is escaped first, so "&lt;" becomes "&amp;lt;". Each pair of spaces becomes two
// &nbsp; entities and an odd last space stays, so three spaces give "&nbsp;&nbsp; ". Only CRLF
// gets a <br>; a bare LF does not.
TEST(ETextFormat, EscapeHTMLInItsOrder) {
  static const struct {
    const char* text;
    const char* escaped;
  } kCases[] = {
      {"a & b", "a &amp; b"},
      {"<td class=\"x\">'y'</td>", "&lt;td class=&quot;x&quot;&gt;&#039;y&#039;&lt;/td&gt;"},
      {"&lt;", "&amp;lt;"},
      {"a  b   c", "a&nbsp;&nbsp;b&nbsp;&nbsp; c"},
      {"l1\r\nl2\n", "l1<br>\r\nl2\n"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(EscapeHTML(c.text), c.escaped) << c.text;
}

TEST(ETextFormat, ControlCharsPaddingAndDurations) {
  EXPECT_EQ(CollapseControlChars("a\r\n\tb\x01" "c\x1F"), "a b c ");
  EXPECT_EQ(PadRightBlanks("ab", 4), "ab  ");
  EXPECT_EQ(PadRightBlanks("abcdef", 4), "abcdef");
  // Units that are zero are left out, and 0 and 1 both use the singular. For example, 2·86400 +
  // 3600 + 5 seconds is 2 days, 1 hour, 0 minutes and 5 seconds, which prints without the minutes.
  EXPECT_EQ(FormatDuration(90), "1 minute, 30 seconds");
  EXPECT_EQ(FormatDuration(1), "1 second");
  EXPECT_EQ(FormatDuration(0), "0 second");
  EXPECT_EQ(FormatDuration(2 * 86400 + 3600 + 5), "2 days, 1 hour, 5 seconds");
  EXPECT_EQ(StrIf(true, "x"), "x");
  EXPECT_EQ(StrIf(false, "x"), "");
}

TEST(ETextFormat, MailDateZoneWithMinutes) {
  static const struct {
    int offset;
    const char* date;
  } kCases[] = {
      {-180, "Sat, 5 Dec 2026 09:07:03 -0300"},
      {330, "Sat, 5 Dec 2026 09:07:03 +0530"},
      {120, "Sat, 5 Dec 2026 09:07:03 +0200"},
      {0, "Sat, 5 Dec 2026 09:07:03 +0000"},
      {-570, "Sat, 5 Dec 2026 09:07:03 -0930"},
  };
  // The offset is in minutes and prints as sign, hours, minutes: 330 gives +0530 and -570 gives
  // -0930.
  for (const auto& c : kCases)
    EXPECT_EQ(FormatMailDate({2026, 12, 5, 6, 9, 7, 3, c.offset}), c.date) << c.offset;
}
