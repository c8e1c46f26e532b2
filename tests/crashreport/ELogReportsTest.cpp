/*
 * Checks TLogReports, the list of reports kept in one text file: cutting a file into reports on
 * load, the saved form, trimming to a limit, counting repeats, and reading or writing fields by
 * number. Report builds every report the same way, so ID is always field 2.7, Count 2.8, Status
 * 2.9 and Note 2.10, after six hidden fields 2.1 to 2.6. Count and Note are hidden when empty.
 * Several tests save and reload the list to show that the text round-trips.
 */
#include <gtest/gtest.h>

#include "crash/report/format/ELogItem.h"
#include "crash/report/format/ELogReports.h"

namespace {

// A report as the builder writes it: header fields, then a table.
std::string Report(const std::string& id, const std::string& count = "1", const std::string& extra = "") {
  TLogItem item(0);
  item.AddSection("Application");
  item.AddField("Name/Description", "P.EXE", true);
  item.AddSection("Exception");
  for (int field = 1; field <= 6; ++field) item.AddField("F", "v", false);
  item.AddField("ID", id, true);
  item.AddField("Count", count, !count.empty());
  item.AddField("Status", "New", true);
  item.AddField("Note", extra, !extra.empty());
  // The call stack table at the end matters, because text without a table is dropped when a file
  // is loaded.
  return "DazideRud 6.0.20\r\n\r\n" + item.GetText() +
         "\r\nCall Stack Information:\r\n----\r\n|Address |\r\n----\r\n|00401000|\r\n----\r\n\r\n";
}

}  // namespace

// Each row damages the saved text of two reports in a different way. Both reports must still load
// in order with their IDs, and saving them again must give the original text.
TEST(ELogReports, LoadingCutsReportsAndDropsTextWithoutTables) {
  static constexpr struct {
    const char* name;
    const char* tail;  // what follows the two reports
    int count;
  } kCases[] = {
      {"saved form", "", 2},
      {"no final line end", "", 2},
      {"text between reports", "", 2},
      {"lone LF line ends", "", 2},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TLogReports reports;
    reports.AddReport(Report("AAAA"), -1);
    reports.AddReport(Report("BBBB"), -1);
    std::string text = reports.SaveText();
    // Removes the four CRLFs that end a saved file, which the next test checks, leaving the last
    // dash line bare.
    if (i == 1) text.resize(text.size() - 8);  // every line end after the last table row gone
    // This leading text has no table, so loading must drop it rather than count it as a report.
    if (i == 2) text = "junk without a table\r\n\r\n\r\n\r\n" + text;
    if (i == 3) {
      std::string lf;
      for (char c : text)
        if (c != '\r') lf += c;
      text = lf;
    }
    TLogReports loaded;
    loaded.LoadText(text);
    ASSERT_EQ(loaded.Count(), kCases[i].count) << kCases[i].name;
    EXPECT_EQ(loaded.GetFieldValue("2.7", 0), "AAAA") << kCases[i].name;
    EXPECT_EQ(loaded.GetFieldValue("2.7", 1), "BBBB") << kCases[i].name;
    // Every variant reloads to the same saved form, so LF-only line ends and missing final line
    // ends do not survive a load and save.
    EXPECT_EQ(loaded.SaveText(), reports.SaveText()) << kCases[i].name;
  }
}

// The saved text ends with the last dash line followed by four CRLFs. Between two reports, five
// CRLFs come before the next header.
TEST(ELogReports, SavedTextEndsInFourLineEndsAndSeparatesByFive) {
  TLogReports reports;
  reports.AddReport(Report("AAAA"), -1);
  reports.AddReport(Report("BBBB"), -1);
  const std::string text = reports.SaveText();
  EXPECT_EQ(text.substr(text.size() - 9), "-\r\n\r\n\r\n\r\n");
  EXPECT_NE(text.find("----\r\n\r\n\r\n\r\n\r\nDazideRud"), std::string::npos);
}

// The limit is how many reports are kept after adding one, and the oldest are dropped first. A
// limit of 0 or below keeps only the new report, except -1, which keeps everything: 6 stored plus
// the new one gives 7. A limit above the count drops nothing.
TEST(ELogReports, LimitsKeepTheNewest) {
  static constexpr struct {
    int limit, stored, kept;
  } kCases[] = {{3, 3, 3}, {3, 5, 3}, {1, 4, 1}, {0, 4, 1}, {-5, 4, 1}, {-1, 6, 7}, {10, 2, 3}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TLogReports reports;
    for (int n = 0; n < kCases[i].stored; ++n) reports.AddReport(Report(std::to_string(1000 + n)), -1);
    reports.AddReport(Report("NEW0"), kCases[i].limit);
    ASSERT_EQ(reports.Count(), kCases[i].kept) << "row " << i;
    EXPECT_EQ(reports.GetFieldValue("2.7", reports.Count() - 1), "NEW0") << "row " << i;
    if (kCases[i].kept > 1) {
      // The oldest kept report is 1000 + stored - kept + 1. For a limit of 3 with 5 stored, that
      // is 1003, followed by 1004 and NEW0.
      EXPECT_EQ(reports.GetFieldValue("2.7", 0), std::to_string(1000 + kCases[i].stored - kCases[i].kept + 1))
          << "row " << i;
    }
  }
}

// The report whose field 2.7 equals the value has its field 2.8 raised by one and shown under the
// label Count. A count that is empty, not a plain integer, or too large restarts at 2. Other
// reports are left untouched, and no match or an empty value returns false.
TEST(ELogReports, RepeatsAreCountedInTheirReport) {
  static constexpr struct {
    const char* count;    // as stored
    const char* counted;  // after one repeat
  } kCases[] = {{"1", "2"}, {"41", "42"}, {"x7", "2"}, {"", "2"}, {"99999999999", "2"}, {"2.8", "2"}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TLogReports reports;
    reports.AddReport(Report("AAAA", kCases[i].count), -1);
    reports.AddReport(Report("BBBB"), -1);
    const std::string before = reports.Report(1);
    ASSERT_TRUE(reports.CountRepeat("2.7", "AAAA", "2.8", "Count")) << "row " << i;
    EXPECT_EQ(reports.GetFieldValue("2.8", 0), kCases[i].counted) << "row " << i;
    EXPECT_EQ(reports.Report(1), before) << "row " << i;
    EXPECT_FALSE(reports.CountRepeat("2.7", "CCCC", "2.8", "Count")) << "row " << i;
    EXPECT_FALSE(reports.CountRepeat("2.7", "", "2.8", "Count")) << "row " << i;
    // The report read back from the file holds the new count in an aligned line.
    TLogReports loaded;
    loaded.LoadText(reports.SaveText());
    EXPECT_EQ(loaded.GetFieldValue("2.8", 0), kCases[i].counted) << "row " << i;
    // "Count " is padded to the width of "Status", the widest shown label in that section.
    EXPECT_NE(loaded.Report(0).find("  2.8 Count : "), std::string::npos) << loaded.Report(0);
  }
}

// Values keep their inner line ends and blank lines when read back. FindFieldMatch gives the index
// of a report whose listed fields contain the given texts, or -1 if there is none.
TEST(ELogReports, MultiLineValuesReadBackAndMatch) {
  TLogReports reports;
  reports.AddReport(Report("AAAA", "1", "first: line\r\n\r\nthird"), -1);
  EXPECT_EQ(reports.GetFieldValue("2.10", 0), "first: line\r\n\r\nthird");
  EXPECT_EQ(reports.FindFieldMatch({"2.10"}, {"first: line\r\n"}), 0);
  EXPECT_EQ(reports.FindFieldMatch({"2.10"}, {"first: lime"}), -1);
  // An unknown field number or a report index past the end reads as an empty string.
  EXPECT_EQ(reports.GetFieldValue("9.9", 0), "");
  EXPECT_EQ(reports.GetFieldValue("2.7", 5), "");
  // Replacing a multi-line value leaves the following field 2.9 intact. A field number the report
  // does not have returns false.
  EXPECT_TRUE(reports.SetFieldValue("2.10", "one\r\ntwo", 0, "Note"));
  EXPECT_EQ(reports.GetFieldValue("2.10", 0), "one\r\ntwo");
  EXPECT_EQ(reports.GetFieldValue("2.9", 0), "New");
  EXPECT_FALSE(reports.SetFieldValue("7.1", "x", 0, "None"));
}
