#pragma once
// The files that travel with a report (screenshot, archive, captured page, log copy, XML log),
// where they are written and the names they are sent under. Pure text work.
#include <cstdint>
#include <string>
#include <vector>

struct TAttachmentSettings {
  // Delivery switches: bit 3 the XML log, bit 4 the screenshot, bit 6 the last HTML page, bit 8
  // a time stamp and bit 9 the computer name in the names sent.
  std::uint16_t SendSwitches = 0;
  // The log text goes into the mail body: the log copy is not sent as a file.
  bool AppendToLog = false;
  std::string LogFileName;
  // The user's temporary folder, ending in "\".
  std::string TempFolder;
  // The options' own attached files, separated by ";".
  std::string AttachedFileList;
  std::string ComputerName;
  // The exception time as "yyyymmddhhnnss".
  std::string TimeStamp;
  // Made for this report.
  bool ScreenshotTaken = false;
  bool PageCaptured = false;
};

std::string GetScreenshotFileName(const TAttachmentSettings& settings);
std::string GetZipAttachmentFileName(const TAttachmentSettings& settings);
std::string GetLastHTMLPageFileName(const TAttachmentSettings& settings);
// The log's name with ".xml" in the temporary folder; "" without the XML switch or a log.
std::string GetXMLLogFileName(const TAttachmentSettings& settings);
// The log's name in the temporary folder; "" without a log.
std::string GetLogCopyFileName(const TAttachmentSettings& settings);
// Eight hex digits of the process id and of the module instance, ".bin".
std::string GetProcessTempFileName(const std::string& tempFolder, std::uint32_t processId, std::uint32_t instance);
// The name a file is sent under: its own, with "__" + computer name and "__" + time stamp put
// before the extension as the switches say.
std::string GetAttachmentName(const std::string& fileName, const TAttachmentSettings& settings);
// The attached files, the log copy (not when sending with the log in the mail body), the
// screenshot, the captured page and the XML log: each when it has a name.
std::vector<std::string> GetAttachmentList(const TAttachmentSettings& settings, bool forSending);
