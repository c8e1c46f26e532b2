#include "crash/report/writer/ELogFile.h"

#include <windows.h>

#include <cctype>

#include "crash/capture/system/ESysUtils.h"
#include "crash/report/format/ELogXml.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"
#include "rtl/Handles.h"
#include "rtl/SysError.h"

namespace {

std::string ReadFileText(const std::string& fileName) {
  TFileHandle file(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string text;
  if (!file) return text;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  return text;
}

// One lock per log file for every process of the session: a mutex named after the full path.
class TLogLock {
public:
  explicit TLogLock(const std::string& fileName) {
    std::string path = ExpandFileName(fileName);
    // Mutex names hold no backslash and at most MAX_PATH characters.
    if (path.size() > 200) path.erase(0, path.size() - 200);
    for (char& c : path) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string name = "Local\\DazideRudLog:" + path;
    mutex_.Reset(CreateMutexA(nullptr, FALSE, name.c_str()));
    // A holder that died with it leaves it abandoned: the wait still takes it.
    if (mutex_) WaitForSingleObject(mutex_.Get(), INFINITE);
  }
  TLogLock(const TLogLock&) = delete;
  TLogLock& operator=(const TLogLock&) = delete;
  ~TLogLock() {
    if (mutex_) ReleaseMutex(mutex_.Get());
  }

private:
  TKernelHandle mutex_;
};

}  // namespace

void ReplaceFileContents(const std::string& fileName, const std::string& bytes, const std::string& what) {
  const std::string temp = fileName + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  bool written = false;
  {
    TFileHandle file(
        CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    written = file && WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
              done == bytes.size() && FlushFileBuffers(file.Get());
  }
  if (written && MoveFileExA(temp.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return;
  const DWORD error = GetLastError();
  DeleteFileA(temp.c_str());
  SetLastError(error);
  RaiseLastOSError(what + " " + fileName);
}

TLogFile::TLogFile(const std::string& fileName, bool readOnly) : fileName_(fileName), readOnly_(readOnly) {
  if (!readOnly) ForceFolders(ExtractFileDir(fileName));
  TLogLock lock(fileName_);
  reports_.LoadText(ReadFileText(fileName_));
}

void TLogFile::Apply(TChange change) {
  change(reports_);
  pending_.push_back(std::move(change));
}

void TLogFile::AddReport(const std::string& text, int limit) {
  Apply([text, limit](TLogReports& reports) { reports.AddReport(text, limit); });
}

bool TLogFile::AddOrCountReport(const std::string& text, const std::string& id, int limit,
                                const std::string& countCaption) {
  const bool counted = reports_.FindFieldMatch({"2.7"}, {id}) >= 0;
  // Applied again at saving, to the file as it is then: another program may have dropped the
  // report counted here, and the new one must not be lost with it.
  Apply([text, id, limit, countCaption](TLogReports& reports) {
    if (!reports.CountRepeat("2.7", id, "2.8", countCaption)) reports.AddReport(text, limit);
  });
  return counted;
}

bool TLogFile::SetFieldValue(const std::string& key, const std::string& value, int report, const std::string& caption) {
  if (!reports_.SetFieldValue(key, value, report, caption)) return false;
  // Reports are told apart in the file by their identifier, not by their place, which other
  // programs may have moved.
  const std::string id = reports_.GetFieldValue("2.7", report);
  pending_.push_back([key, value, caption, id, report](TLogReports& reports) {
    const int at = id.empty() ? report : reports.FindFieldMatch({"2.7"}, {id});
    reports.SetFieldValue(key, value, at, caption);
  });
  return true;
}

void TLogFile::Save() {
  if (readOnly_) return;
  TLogLock lock(fileName_);
  TLogReports current;
  current.LoadText(ReadFileText(fileName_));
  for (const TChange& change : pending_) change(current);
  ReplaceFileContents(fileName_, current.SaveText(), "Log");
  reports_ = std::move(current);
  pending_.clear();
}

void TLogFile::SaveXML(const std::string& fileName) const {
  ReplaceFileContents(fileName, BuildLogXML(reports_, NamesPassword), "XML");
}
