// Linked into a copy of the program that runs with the leak detector on: what the detector
// hands over goes, one line each, to "leaks.txt" beside the program, for the end-to-end check.
//   ACTIVE (at start, when the detector is on), LEAK name bytes blocks site..., AFTER (its end)
//   REPORTED message (the facility reported leaks at the program's end)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/leaks/ELeaks.h"

namespace {

char LogName[MAX_PATH + 16];

void Append(const char* text) {
  HANDLE file =
      CreateFileA(LogName, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  CloseHandle(file);
}

void OnLeak(const char* name, std::uint32_t total, std::uint32_t count, const std::uintptr_t* stack) {
  char line[1024];
  int used = std::snprintf(line, sizeof line, "LEAK %s %u %u", name, total, count);
  for (int i = 0; i < kLeakStackDepth && stack[i] && used < 900; ++i)
    used += std::snprintf(line + used, sizeof line - used, " %08x", static_cast<unsigned>(stack[i]));
  std::snprintf(line + used, sizeof line - used, "\r\n");
  Append(line);
}

void OnAfter() { Append("AFTER\r\n"); }

// The report side while the program registers none of its own: it notes the facility's leak
// report at the program's end. (A report side of the program's own writes that report into the
// crash log instead.)
class TLeakNotingSide : public TReportSide {
public:
  int FindExceptionFilter(const TExceptionReportContext&, const std::vector<TVidedoExceptionFilter>&) override {
    return -1;
  }
  void BuildBugReport(TExceptionReportContext& context) override {
    if (context.ClassName == "EMemoryLeak") Append(("REPORTED " + context.Message + "\r\n").c_str());
  }
  void NotifyEvents(TExceptionReportContext&) override {}
  void TakeScreenshot(TExceptionReportContext&) override {}
  void ShowDialog(TExceptionReportContext& context) override { context.DialogType = 0; }
  void WriteLog(TExceptionReportContext&) override {}
  void Send(TExceptionReportContext&) override {}
};
TLeakNotingSide LeakNotingSide;

struct TLeakLog {
  TLeakLog() {
    const DWORD length = GetModuleFileNameA(nullptr, LogName, MAX_PATH);
    char* slash = std::strrchr(LogName, '\\');
    if (!length || !slash) return;
    std::strcpy(slash + 1, "leaks.txt");
    DeleteFileA(LogName);
    TLeakCallbacks callbacks;
    callbacks.OneLeak = OnLeak;
    callbacks.AfterFinalization = OnAfter;
    SetLeakCallbacks(callbacks);
    if (LeaksActive()) Append("ACTIVE\r\n");
    RegisterReportSide(&LeakNotingSide);
  }
};
TLeakLog LeakLog;

}  // namespace
