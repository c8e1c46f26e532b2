/*
 * Checks that EscapeXMLText turns markup, control and non-ASCII bytes into references or blanks,
 * and that TXMLItem trees render indented.
 */
#include <gtest/gtest.h>

#include "crash/report/format/EXmlItem.h"

TEST(EXmlItem, EscapingOfValues) {
  static constexpr struct {
    const char* text;
    const char* escaped;
  } kCases[] = {
      {"plain", "plain"},
      {"a<b>&\"'", "a&#060;b&#062;&#038;&#034;&#039;"},
      {"\t\r\n", "&#009;&#013;&#010;"},
      {"\x01\x1f\x7f", "  &#127;"},
      {"\x80\x8a\x9f\x81", "&#8364;&#352;&#376;&#129;"},
      {"a\xe7\xe3o\xa0", "a&#231;&#227;o&#160;"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) EXPECT_EQ(EscapeXMLText(kCases[i].text), kCases[i].escaped) << i;
}

TEST(EXmlItem, RenderingNestsByTwoBlanks) {
  TXMLItem doc("Doc");
  TXMLItem& log = doc.AddChild("Log");
  log.AddAttribute("Version", "6.0.20");
  log.AddChild("Empty");
  log.AddChild("Text").SetInnerText("a<b");
  std::string out;
  doc.Render(out);
  // Each level indents by two more blanks, and every line ends in CRLF. An item with no children
  // and no text closes itself.
  EXPECT_EQ(out,
            "<Doc>\r\n"
            "  <Log Version=\"6.0.20\">\r\n"
            "    <Empty/>\r\n"
            "    <Text>a&#060;b</Text>\r\n"
            "  </Log>\r\n"
            "</Doc>\r\n");
}
