/*
 * Checks ReadFormText, which turns a textual form description into a tree of TFormObject nodes.
 * Each node holds a name, a class, ordered properties, children and its line. On bad input it
 * raises EReadError, whose message names the line of the fault or the object left open.
 */
#include "ui/FormReader.h"

#include <gtest/gtest.h>

TEST(FormReader, ReadsNestedObjectsAndEveryKindOfValue) {
  // One sample covers a comment line, escaped quotes with non-ASCII bytes, a "$" number, a
  // negative number, an identifier, a list, a set, an object written on one line and an empty
  // object.
  const TFormObject root = ReadFormText(
      "# comment\n"
      "object Form1: TForm1\n"
      "  Caption = \"Produ\xE7\xE3o \\\"x\\\"\"\n"
      "  Color = $B3FFFF\n"
      "  Left = -5\n"
      "  Position = poDesktopCenter\n"
      "  object Panel1: TPanel\n"
      "    Items = (\"a\", \"b c\")\n"
      "    Font.Style = [fsBold, fsItalic]\n"
      "    object Inner: TEdit Text = \"\" end\n"
      "  end\n"
      "  object Dialog: TOpenDialog\n"
      "  end\n"
      "end\n");
  EXPECT_EQ(root.name, "Form1");
  EXPECT_EQ(root.className, "TForm1");
  ASSERT_EQ(root.properties.size(), 4u);
  // Each \" becomes a plain quote; the other bytes pass through unchanged.
  EXPECT_EQ(root.properties[0].value.text, "Produ\xE7\xE3o \"x\"");
  // A "$" prefix makes the number hexadecimal.
  EXPECT_EQ(root.properties[1].value.number, 0xB3FFFF);
  EXPECT_EQ(root.properties[2].value.number, -5);
  EXPECT_EQ(root.properties[3].value.kind, TFormValue::Kind::Ident);
  ASSERT_EQ(root.children.size(), 2u);
  const TFormObject& panel = root.children[0];
  EXPECT_EQ(panel.properties[0].value.items, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(panel.properties[1].value.kind, TFormValue::Kind::Set);
  EXPECT_EQ(panel.properties[1].value.items, (std::vector<std::string>{"fsBold", "fsItalic"}));
  ASSERT_EQ(panel.children.size(), 1u);
  EXPECT_EQ(panel.children[0].name, "Inner");
  EXPECT_EQ(panel.children[0].line, 10);
  EXPECT_EQ(root.children[1].className, "TOpenDialog");
}

TEST(FormReader, MalformedDescriptionsNameTheLine) {
  static constexpr struct {
    const char* text;
    const char* expected;  // part of the message
  } kCases[] = {
      {"", "line 1: a name was expected"},
      {"objekt A: B\nend\n", "line 1: \"object\" was expected"},
      {"object A B\nend\n", "line 1: \":\" was expected"},
      {"object A: B\n  Caption = \"open\nend\n", "line 2: unterminated text"},
      {"object A: B\n  Left = 12x\nend\n", "line 2: bad character in number"},
      {"object A: B\n  Left = $\nend\n", "line 2: a number was expected"},
      {"object A: B\n  Left = 1234567890123456\nend\n", "line 2: number too long"},
      {"object A: B\n  Left 5\nend\n", "line 2: \"=\" was expected"},
      {"object A: B\n  Items = (\"a\" \"b\")\nend\n", "line 2: \",\" was expected"},
      {"object A: B\n  Caption = \"a\\nb\"\nend\n", "line 2: unknown escape"},
      {"object A: B\n  object C: D\n  end\n", "\"end\" of A is missing"},
      {"object A: B\nend\nobject C: D\nend\n", "line 3: text after the last \"end\""},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    try {
      // Each row's text has one fault. An unclosed object has no line in its message and is named
      // instead, e.g. "A". A 16-digit number is refused as too long rather than read.
      ReadFormText(kCases[row].text);
      ADD_FAILURE() << "row " << row << ": no error";
    } catch (const EReadError& e) {
      EXPECT_NE(e.Message().find(kCases[row].expected), std::string::npos) << "row " << row << ": " << e.Message();
    }
  }
}
