/*
 * Checks how TLogItem lays out a report as text, section by section, and the helpers it uses to
 * prepare a multi-line value and to recognize a section title. Fields are numbered section.field,
 * with sections counted from the number given to the constructor plus one. Hidden fields and empty
 * sections still take up a number, but only shown fields are written.
 */
#include <gtest/gtest.h>

#include "crash/report/format/ELogItem.h"

// "Start Date" is hidden, yet "Name/Description" stays 1.2, and the dropped "Empty" section still
// uses number 2. Labels are padded to the widest label in their section. The dash line is as long
// as the section's longest line: 33 for "  1.3 Up Time         : 5 seconds".
TEST(ELogItem, HiddenFieldsKeepTheirNumbersAndColonsAlign) {
  TLogItem item(0);
  item.AddSection("Application");
  item.AddField("Start Date", "x", false);
  item.AddField("Name/Description", "P.EXE", true);
  item.AddField("Up Time", "5 seconds", true);
  item.AddSection("Empty");
  item.AddField("Hidden", "y", false);
  item.AddSection("Exception");
  item.AddField("ID", "1A2B", true);
  EXPECT_EQ(item.GetText(),
            "Application:\r\n"
            "---------------------------------\r\n"
            "  1.2 Name/Description: P.EXE\r\n"
            "  1.3 Up Time         : 5 seconds\r\n"
            "\r\n"
            "Exception:\r\n"
            "--------------\r\n"
            "  3.1 ID: 1A2B\r\n");
}

TEST(ELogItem, EveryFieldHiddenLeavesNothing) {
  TLogItem item(0);
  for (const char* title : {"A", "B", "C"}) {
    item.AddSection(title);
    item.AddField("F", "v", false);
  }
  // When no field is shown, no section is left, not even a title or a blank line.
  EXPECT_EQ(item.GetText(), "");
}

// Continuation lines are indented to the value column, 18 spaces here. An empty line becomes ".",
// the trailing line end is dropped, and the ": " inside a continuation line is written as ":_".
TEST(ELogItem, MultiLineValuesContinueUnderTheValueColumn) {
  TLogItem item(0);
  item.AddSection("User");
  item.AddField("ID", "joe", true);
  item.AddField("Privileges", "SeA - ON\r\n\r\nSeB: x - OFF\r\n", true);
  EXPECT_EQ(item.GetText(),
            "User:\r\n"
            "------------------------------\r\n"
            "  1.1 ID        : joe\r\n"
            "  1.2 Privileges: SeA - ON\r\n"
            "                  .\r\n"
            "                  SeB:_x - OFF\r\n");
}

// Any lone CR or LF becomes CRLF, and each continuation line starts with one space. A blank or
// empty line becomes ".", including an empty first line, and line ends at the very end are
// dropped.
TEST(ELogItem, ValuePreparation) {
  static constexpr struct {
    const char* value;
    const char* prepared;
  } kCases[] = {
      {"plain: text", "plain: text"},
      {"a\rb", "a\r\n b"},
      {"a\nb\n", "a\r\n b"},
      {"\nb", ".\r\n b"},
      {"a\r\n  \r\nI did this:", "a\r\n .\r\n I did this:"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(PrepareFieldValue(kCases[i].value), kCases[i].prepared) << "row " << i;
}

// A reproduce text "I did this:" on a continuation line is a value line, not a section of its own.
TEST(ELogItem, ContinuationLineEndingInAColonIsNoTitle) {
  // Passing 12 makes this the 13th section, so its field is 13.1.
  TLogItem item(12);
  item.AddSection("Reproduce");
  item.AddField("Text", "Opened the file.\r\nI did this:\r\nclicked", true);
  const std::string text = item.GetText();
  EXPECT_EQ(text,
            "Reproduce:\r\n"
            "-----------------------------\r\n"
            "  13.1 Text: Opened the file.\r\n"
            "             I did this:\r\n"
            "             clicked\r\n");
  // A line counts as a title only when it starts in column zero and its only colon is the last
  // character.
  EXPECT_FALSE(IsSectionTitleLine("             I did this:"));
  EXPECT_TRUE(IsSectionTitleLine("Reproduce:"));
  EXPECT_FALSE(IsSectionTitleLine("Re:produce:"));
}
