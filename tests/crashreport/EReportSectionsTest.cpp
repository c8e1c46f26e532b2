/*
 * Tests building report sections and splicing them into the report texts. A data section numbers
 * entries "N.k", pads keys to the longest key and splits each entry at its first '=', leaving an
 * empty value when there is none. A text section indents continuation lines under the value.
 * InsertReportSection puts the section behind the header and its blank line in both texts; a
 * report text shorter than the header just gets it appended.
 */
#include <gtest/gtest.h>

#include "crash/report/format/EReportSections.h"

namespace {

TReportTexts Texts() {
  TReportTexts texts;
  texts.Header = "DazideRud 6.0.20\r\n\r\nApplication:\r\n-------\r\n  1.1 A: b\r\n";
  texts.BugReportText = texts.Header + "\r\nCall Stack Information:\r\n";
  return texts;
}

}  // namespace

TEST(EReportSections, SectionGoesBehindTheHeader) {
  TReportTexts texts = Texts();
  const std::string section = ReportDataSection(8, "Custom Data", {" Key = value ", "Other=x=y", "bare"});
  EXPECT_EQ(section,
            "Custom Data:\r\n"
            "------------------\r\n"
            "  8.1 Key  : value\r\n"
            "  8.2 Other: x=y\r\n"
            "  8.3 bare : \r\n\r\n");
  InsertReportSection(texts, section);
  EXPECT_EQ(texts.BugReportText, Texts().Header + "\r\n" + section + "Call Stack Information:\r\n");
  // The header gains the section without its final CRLF.
  EXPECT_EQ(texts.Header, Texts().Header + "\r\n" + section.substr(0, section.size() - 2));
}

TEST(EReportSections, EmptyInputsAddNothingAndShortTextsClamp) {
  EXPECT_EQ(ReportDataSection(8, "Custom Data", {}), "");
  EXPECT_EQ(ReportTextSection(9, "Reproduce", ""), "");
  TReportTexts texts = Texts();
  texts.BugReportText = "short";
  const std::string section = ReportTextSection(9, "Reproduce", "I opened it.\r\nI did this:\r\nboom");
  InsertReportSection(texts, section);
  EXPECT_EQ(texts.BugReportText, "short" + section);
  // The user's line ending in a colon stays inside the value.
  EXPECT_NE(texts.BugReportText.find("  9.1 Reproduce: I opened it.\r\n                 I did this:\r\n"),
            std::string::npos)
      << texts.BugReportText;
}
