// A program with the crash facility in which the facility itself fails at a known place.
//   internal_probe event [BOX_MS]   a click handler fails; while the facility reports that, its
//                                   exception-notify event raises (in the central handler)
//   internal_probe guard [BOX_MS]   a guarded step of the facility fails
//   internal_probe mail [BOX_MS]    the same, with the user's mail client wired to the facility
//                                   and the report's recipient set
//   internal_probe dialog [BOX_MS]  a click handler fails; the exception dialog that would show it
//                                   fails too, and nothing is logged
//   internal_probe stage N [BOX_MS] a click handler fails; while the report side builds its report
//                                   the N-th allocation of the building fails (N 0: none fails, and
//                                   the number of allocations is written to the file allocations.txt
//                                   beside the program)
// BOX_MS shortens how long the internal-error boxes wait for an answer. Exit code 0 when the
// program went on to its end. Lines marked "FAULT:" are where internal_error_test.py expects the
// failure's address.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/capture/snapshot/EProcessesList.h"
#include "crash/report/side/EInternalErrorMail.h"
#include "crash/report/side/EReportSteps.h"
#include "rtl/MemoryManager.h"
#include "rtl/Exception.h"
#include "ui/Application.h"
#include "ui/GuiLayer.h"

RTL_DECLARE_EXCEPTION(EProbeFailure, Exception);
RTL_REGISTER_EXCEPTION(EProbeFailure, Exception);
RTL_DECLARE_EXCEPTION(EProbeEventFailure, Exception);
RTL_REGISTER_EXCEPTION(EProbeEventFailure, Exception);

namespace {

// Reports nothing itself: the events of the central handler are what fails here.
class TQuietReportSide : public TReportSide {
public:
  int FindExceptionFilter(const TExceptionReportContext&, const std::vector<TVidedoExceptionFilter>&) override {
    return -1;
  }
  void BuildBugReport(TExceptionReportContext&) override {}
  void NotifyEvents(TExceptionReportContext&) override {}
  void TakeScreenshot(TExceptionReportContext&) override {}
  void ShowDialog(TExceptionReportContext& context) override { context.DialogType = 0; }
  void WriteLog(TExceptionReportContext&) override {}
  void Send(TExceptionReportContext&) override {}
};

// Allocations of one thread, counted, the chosen one refused (out of memory).
TMemoryManager previousManager;
volatile DWORD countedThread = 0;
long allocationCount = 0, failingAllocation = 0;

void* CountedGetMem(std::size_t size) {
  if (GetCurrentThreadId() == countedThread && ++allocationCount == failingAllocation) return nullptr;
  return previousManager.GetMem(size);
}

void* CountedGetObjectMem(std::size_t size) {
  if (GetCurrentThreadId() == countedThread && ++allocationCount == failingAllocation) return nullptr;
  return previousManager.GetObjectMem(size);
}

// The report side's own report building, with the allocations of the building counted.
class TCountedBuildSide : public TQuietReportSide {
public:
  void BuildBugReport(TExceptionReportContext& context) override {
    TVidedoProcessesList processes;
    allocationCount = 0;
    countedThread = GetCurrentThreadId();
    try {
      BuildBugReportForContext(context, processes);
    } catch (...) {
      countedThread = 0;
      throw;
    }
    countedThread = 0;
    if (failingAllocation == 0) {
      char path[MAX_PATH];
      GetModuleFileNameA(nullptr, path, MAX_PATH);
      std::string name = path;
      name = name.substr(0, name.rfind('\\') + 1) + "allocations.txt";
      if (FILE* file = std::fopen(name.c_str(), "w")) {
        std::fprintf(file, "%ld\n", allocationCount);
        std::fclose(file);
      }
    }
  }
};

__attribute__((noinline)) void FailInNotifyEvent() {
  throw EProbeEventFailure("The notify event failed");  // FAULT: event
}

__attribute__((noinline)) void FailInTheDialog() {
  throw EProbeFailure("The dialog failed");  // FAULT: dialog
}

// The exception dialog fails with an exception of its own.
class TFailingDialogSide : public TQuietReportSide {
public:
  void ShowDialog(TExceptionReportContext&) override { FailInTheDialog(); }
};

__attribute__((noinline)) void FailInGuardedStep() {
  throw EProbeFailure("The guarded step failed");  // FAULT: guard
}

LRESULT CALLBACK ClickWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    try {
      throw EProbeFailure("The original failure");
    } catch (...) {
      Application->HandleException(nullptr, std::current_exception());
    }
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int RunClick(bool failingEvent) {
  if (failingEvent)
    DazideRudGlobalEvents().OnExceptionNotify = [](const TVidedoExceptionRecord&, bool&) { FailInNotifyEvent(); };
  WNDCLASSA wc{};
  wc.lpfnWndProc = ClickWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "InternalProbeClick";
  RegisterClassA(&wc);
  const HWND window =
      CreateWindowA("InternalProbeClick", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  PostMessageA(window, WM_USER, 0, 0);
  PostMessageA(window, WM_CLOSE, 0, 0);
  MSG message;
  while (IsWindow(window) && GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  DazideRudGlobalEvents().OnExceptionNotify = nullptr;
  return 0;
}

int RunGuard() {
  try {
    RunProtected([] { FailInGuardedStep(); }, "Probe.Init");
  } catch (const EAbort&) {
    // The step was abandoned quietly once the internal error was reported.
    return 0;
  }
  return 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc < 2) return 2;
  const std::string scenario = __argv[1];
  const bool stage = scenario == "stage" && __argc > 2;
  const int boxArgument = stage ? 3 : 2;
  if (__argc > boxArgument) SetInternalErrorBoxTimeout(static_cast<DWORD>(std::atoi(__argv[boxArgument])));
  if (stage) {
    failingAllocation = std::atol(__argv[2]);
    previousManager = GetMemoryManager();
    TMemoryManager counted = previousManager;
    counted.GetMem = CountedGetMem;
    counted.GetObjectMem = CountedGetObjectMem;
    SetMemoryManager(counted);
  }
  TExceptionLog facility;
  TQuietReportSide quiet;
  TCountedBuildSide counted;
  TFailingDialogSide failingDialog;
  TReportSide& side = stage                  ? static_cast<TReportSide&>(counted)
                      : scenario == "dialog" ? static_cast<TReportSide&>(failingDialog)
                                             : quiet;
  RegisterReportSide(&side);
  TGuiLayer gui;
  Application->SetTitle("Internal Probe");
  int result = 2;
  if (scenario == "event") result = RunClick(true);
  if (scenario == "dialog") {
    Facility().Options->Set(&TVidedoOptionsData::WriteLogFile, false);
    result = RunClick(false);
  }
  if (stage) result = RunClick(false);
  if (scenario == "guard") result = RunGuard();
  if (scenario == "mail") {
    InstallInternalErrorMailer();
    Facility().Options->Set(&TVidedoOptionsData::MailRecipients, std::string("support@example.test"));
    result = RunGuard();
  }
  RegisterReportSide(nullptr);
  return result;
}
