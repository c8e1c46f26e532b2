// Linked into a copy of the program that runs with the leak detector on: what the detector
// hands over goes, one line each, to "leaks.txt" beside the program, for the end-to-end check.
//   ACTIVE (at start, when the detector is on), LEAK name bytes blocks site..., AFTER (its end)
//   REPORTED message (the facility reported leaks at the program's end)
// With LEAKCHECK_LEAK set, the copy leaks one block of 24 bytes once its window is up (marked
// "site:leak"), for the leak report that the program's own report side then logs; no dialog is
// asked for, as the report comes while the process ends.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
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

// Once the program's window is up, the facility has started and marked what is no leak.
DWORD WINAPI LeakOneBlock(void*) {
  for (int i = 0; i < 1200 && !FindWindowA("TForm1", "DownloadTEV"); ++i) Sleep(50);
  volatile char* block = new char[24];  // site:leak
  block[0] = 1;
  if (TVidedoModuleOptionsEx* options = Facility().Options.get())
    options->Set(&TVidedoOptionsData::DialogKind, std::uint8_t{0});
  return 0;
}

struct TLeakLog {
  TLeakLog() {
    if (GetEnvironmentVariableA("LEAKCHECK_LEAK", nullptr, 0) > 0)
      CloseHandle(CreateThread(nullptr, 0, LeakOneBlock, nullptr, 0, nullptr));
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
