// The user's e-mail address: which addresses the message-box dialog takes, and how it goes into
// the report's e-mail field. No <windows.h>: the host build runs these too.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "crash/report/format/ELogItem.h"
#include "crash/report/dialogs/EUserEmail.h"

namespace {

TEST(UserEmailTest, PlausibleAddresses) {
  // An address needs an @ and a dot after it, with no blank, control byte or angle bracket, though
  // byte \341 passes. The NUL case gives length 17 so that the NUL stays in the string.
  const struct {
    std::string text;
    bool plausible;
  } cases[] = {
      {"ana@farmacia.com.br", true},
      {"a@b.c", true},
      {"", false},
      {"ana@farmacia", false},
      {"ana.farmacia.com", false},
      {"ana @farmacia.com", false},
      {"ana@farmacia.com\r\n  3.4 Company : x", false},
      {std::string("ana@farmacia.com\0", 17), false},
      {"ana@farmacia.com\t", false},
      {"ana@farm\177acia.com", false},
      {"<ana@farmacia.com>", false},
      {"Ana <ana@farmacia.com>", false},
      {"ana@farm\341cia.com", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlausibleEmail(c.text), c.plausible) << c.text;
}

// A header as the report builder lays out its first three sections, with the e-mail given.
std::string Header(const std::string& email) {
  // User is the third section and Email its third field, so the line is 3.3. The message's "3.3"
  // does not follow a line break and two spaces.
  TLogItem item(0);
  item.AddSection("Application");
  item.AddField("Start Date", "Sat, 12 Dec 2026 10:00:00", true);
  item.AddSection("Exception");
  item.AddField("Message", "Access violation: 3.3 : x", true);
  item.AddSection("User");
  item.AddField("ID", "ana", true);
  item.AddField("Name", "Ana", true);
  item.AddField("Email", email, true);
  item.AddField("Company", "Farm\341cia", true);
  return "DazideRud 6.0.20\r\n\r\n" + item.GetText();
}

// Where the e-mail field line starts in a report, and its length.
std::pair<std::size_t, std::size_t> EmailLine(const std::string& report) {
  // start skips "\r\n", so the line begins at its two leading spaces and runs to the next line
  // break.
  const std::size_t start = report.find("\r\n  3.3 ") + 2;
  return {start, report.find("\r\n", start) - start};
}

TEST(UserEmailTest, ReplacedFieldReadsAsIfBuiltWithTheAddress) {
  const struct {
    std::string before, address;
  } cases[] = {
      {"", "ana@farmacia.com.br"},
      {"old@x.org", "new@farmacia.com"},
      {"someone.with.a.very.long.address@example.com", "a@b.c"},
      {"old@x.org", ""},
  };
  for (const auto& c : cases) {
    const std::string report = Header(c.before) + "\r\nCall Stack Information:\r\n";
    // The replaced line must equal what the builder writes for the new address, alignment
    // included, even for a long old or empty new value.
    const std::string replaced = ReplaceReportEmail(report, c.address);
    const std::string built = Header(c.address);
    const auto [at, length] = EmailLine(replaced);
    const auto [builtAt, builtLength] = EmailLine(built);
    EXPECT_EQ(replaced.substr(at, length), built.substr(builtAt, builtLength)) << c.before;
    // Nothing else changes.
    const auto [oldAt, oldLength] = EmailLine(report);
    // Putting the old line back must give the original report, so nothing else moved.
    EXPECT_EQ(std::string(replaced).replace(at, length, report.substr(oldAt, oldLength)), report) << c.before;
  }
}

TEST(UserEmailTest, ReportWithoutTheFieldLineStaysAsItIs) {
  const struct {
    std::string name, report;
  } cases[] = {
      {"no field", "DazideRud 6.0.20\r\n\r\nUser:\r\n-----\r\n  3.1 ID : ana\r\n"},
      {"field without colon", "x\r\n  3.3 Email\r\n  3.4 Company : Farm\r\n"},
      {"empty", ""},
  };
  // These reports come back unchanged: one with no 3.3 line, one whose 3.3 line lacks a colon, and
  // an empty one.
  for (const auto& c : cases) EXPECT_EQ(ReplaceReportEmail(c.report, "a@b.c"), c.report) << c.name;
}

TEST(UserEmailTest, FieldAsTheReportsLastLine) {
  // A field on the last line, with no line break after it, is still replaced.
  EXPECT_EQ(ReplaceReportEmail("x\r\n  3.3 Email : old@x.org", "a@b.c"), "x\r\n  3.3 Email : a@b.c");
}

}  // namespace
