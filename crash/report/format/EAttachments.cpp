/*
 * Derives the paths of a report's attachment files in the temporary folder, and the names they are
 * sent under, from one settings record. Each getter for a generated file gives "" when its switch
 * or the log name is absent. GetAttachmentList splits the options' ";"-list, then appends each
 * generated file that has a name. The screenshot and the captured page are added only when they
 * were made for this report.
 */
#include "crash/report/format/EAttachments.h"

#include <cstdio>

namespace {

// Strips everything up to the last "\", "/" or ":", so "C:\x\log.txt" gives "log.txt"; a name
// without any of them comes back whole.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The position of the extension's dot in the file name part, or the end.
std::size_t ExtensionAt(const std::string& path) {
  // A dot before the last separator belongs to a folder: for "a.b\c" the result is the size,
  // meaning no extension.
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("\\/:");
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
}

std::string Trim(const std::string& text) {
  // Drops bytes up to the space, control characters included, from both ends.
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string GetScreenshotFileName(const TAttachmentSettings& s) {
  return s.SendSwitches & 0x10 ? s.TempFolder + "Screenshot.png" : "";
}

std::string GetZipAttachmentFileName(const TAttachmentSettings& s) { return s.TempFolder + "BugReport.zip"; }

std::string GetLastHTMLPageFileName(const TAttachmentSettings& s) {
  return s.SendSwitches & 0x40 ? s.TempFolder + "LastHTMLPage.html" : "";
}

std::string GetXMLLogFileName(const TAttachmentSettings& s) {
  if (!(s.SendSwitches & 0x08) || s.LogFileName.empty()) return "";
  const std::string name = FileNameOf(s.LogFileName);
  return s.TempFolder + name.substr(0, ExtensionAt(name)) + ".xml";
}

std::string GetLogCopyFileName(const TAttachmentSettings& s) {
  return s.LogFileName.empty() ? "" : s.TempFolder + FileNameOf(s.LogFileName);
}

std::string GetProcessTempFileName(const std::string& tempFolder, std::uint32_t processId, std::uint32_t instance) {
  char name[32];
  // Process 0x1A4 and instance 0x400000 give "000001A400400000.bin", 20 characters, well within
  // the buffer.
  std::snprintf(name, sizeof name, "%08X%08X.bin", static_cast<unsigned>(processId), static_cast<unsigned>(instance));
  return tempFolder + name;
}

std::string GetAttachmentName(const std::string& fileName, const TAttachmentSettings& s) {
  std::string name = FileNameOf(fileName);
  const std::size_t dot = ExtensionAt(name);
  std::string base = name.substr(0, dot);
  // For "log.txt" with both switches, computer "PC" and stamp "S", the result is "log__PC__S.txt".
  if ((s.SendSwitches & 0x200) && !s.ComputerName.empty()) base += "__" + s.ComputerName;
  if ((s.SendSwitches & 0x100) && !s.TimeStamp.empty()) base += "__" + s.TimeStamp;
  return base + name.substr(dot);
}

std::vector<std::string> GetAttachmentList(const TAttachmentSettings& s, bool forSending) {
  std::vector<std::string> files;
  std::size_t start = 0;
  // The <= lets the loop run once after the last ";", so the final entry is read; blank entries
  // are skipped, so "a; ;b;" gives "a" and "b".
  while (start <= s.AttachedFileList.size()) {
    std::size_t end = s.AttachedFileList.find(';', start);
    if (end == std::string::npos) end = s.AttachedFileList.size();
    const std::string file = Trim(s.AttachedFileList.substr(start, end - start));
    if (!file.empty()) files.push_back(file);
    start = end + 1;
  }
  const std::string logCopy = GetLogCopyFileName(s);
  if (!logCopy.empty() && !(forSending && s.AppendToLog)) files.push_back(logCopy);
  const std::string screenshot = GetScreenshotFileName(s);
  if (!screenshot.empty() && s.ScreenshotTaken) files.push_back(screenshot);
  const std::string page = GetLastHTMLPageFileName(s);
  if (!page.empty() && s.PageCaptured) files.push_back(page);
  const std::string xml = GetXMLLogFileName(s);
  if (!xml.empty()) files.push_back(xml);
  return files;
}
