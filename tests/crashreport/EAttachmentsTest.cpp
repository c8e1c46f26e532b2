/*
 * Checks how attachment paths, the names they are sent under and the list of files to attach
 * follow from TAttachmentSettings; Settings gives one fixed base so each case changes only the
 * switches and a few flags.
 */
#include <gtest/gtest.h>

#include "crash/report/format/EAttachments.h"

namespace {

TAttachmentSettings Settings(std::uint16_t switches) {
  TAttachmentSettings s;
  s.SendSwitches = switches;
  // The folder holds a dot, yet the expected names take only the file's own base name, P.
  s.LogFileName = "C:\\Logs\\app.v2\\P.elf";
  s.TempFolder = "C:\\Temp\\";
  s.AttachedFileList = " C:\\a.txt ;;C:\\b.ini;";
  s.ComputerName = "PC1";
  s.TimeStamp = "20261213011500";
  s.ScreenshotTaken = true;
  return s;
}

}  // namespace

TEST(EAttachments, FileNamesInTheTemporaryFolder) {
  const TAttachmentSettings all = Settings(0x3FF);
  EXPECT_EQ(GetScreenshotFileName(all), "C:\\Temp\\Screenshot.png");
  EXPECT_EQ(GetZipAttachmentFileName(all), "C:\\Temp\\BugReport.zip");
  EXPECT_EQ(GetLastHTMLPageFileName(all), "C:\\Temp\\LastHTMLPage.html");
  EXPECT_EQ(GetXMLLogFileName(all), "C:\\Temp\\P.xml");
  EXPECT_EQ(GetLogCopyFileName(all), "C:\\Temp\\P.elf");
  // Process id and module base each give eight hex digits: 0x1F4 becomes 000001F4 and 0x400000
  // becomes 00400000.
  EXPECT_EQ(GetProcessTempFileName("C:\\Temp\\", 0x1F4, 0x400000), "C:\\Temp\\000001F400400000.bin");
  const TAttachmentSettings none = Settings(0);
  EXPECT_EQ(GetScreenshotFileName(none), "");
  EXPECT_EQ(GetLastHTMLPageFileName(none), "");
  EXPECT_EQ(GetXMLLogFileName(none), "");
}

TEST(EAttachments, NamesSentAndTheList) {
  // Switch 0x200 adds "__" and the computer name, 0x100 adds "__" and the time stamp, in that
  // order before any extension; a file without one gets them at its end.
  static constexpr struct {
    std::uint16_t switches;
    const char* file;
    const char* sent;
  } kCases[] = {
      {0, "C:\\Temp\\Screenshot.png", "Screenshot.png"},
      {0x200, "C:\\Temp\\Screenshot.png", "Screenshot__PC1.png"},
      {0x100, "C:\\Temp\\Screenshot.png", "Screenshot__20261213011500.png"},
      {0x300, "C:\\x.y\\BugReport", "BugReport__PC1__20261213011500"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(GetAttachmentName(kCases[i].file, Settings(kCases[i].switches)), kCases[i].sent) << "row " << i;

  // User files come first, trimmed and with empty entries dropped, then the log copy, the
  // screenshot and the XML log.
  TAttachmentSettings s = Settings(0x18);
  EXPECT_EQ(GetAttachmentList(s, true), (std::vector<std::string>{"C:\\a.txt", "C:\\b.ini", "C:\\Temp\\P.elf",
                                                                  "C:\\Temp\\Screenshot.png", "C:\\Temp\\P.xml"}));
  s.AppendToLog = true;
  s.ScreenshotTaken = false;
  EXPECT_EQ(GetAttachmentList(s, true), (std::vector<std::string>{"C:\\a.txt", "C:\\b.ini", "C:\\Temp\\P.xml"}));
  EXPECT_EQ(GetAttachmentList(s, false).size(), 4u);
}
