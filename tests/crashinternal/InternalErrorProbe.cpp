// A program with the crash facility in which the facility itself fails at a known place.
//   internal_probe event [BOX_MS]   a click handler fails; while the facility reports that, its
//                                   exception-notify event raises (in the central handler)
//   internal_probe guard [BOX_MS]   a guarded step of the facility fails
//   internal_probe mail [BOX_MS]    the same, with the user's mail client wired to the facility
//                                   and the report's recipient set
// BOX_MS shortens how long the internal-error boxes wait for an answer. Exit code 0 when the
// program went on to its end. Lines marked "FAULT:" are where internal_error_test.py expects the
// failure's address.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/side/EInternalErrorMail.h"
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

__attribute__((noinline)) void FailInNotifyEvent() {
  throw EProbeEventFailure("The notify event failed");  // FAULT: event
}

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

int RunClick() {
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
  if (__argc > 2) SetInternalErrorBoxTimeout(static_cast<DWORD>(std::atoi(__argv[2])));
  TExceptionLog facility;
  TQuietReportSide side;
  RegisterReportSide(&side);
  TGuiLayer gui;
  Application->SetTitle("Internal Probe");
  int result = 2;
  if (scenario == "event") result = RunClick();
  if (scenario == "guard") result = RunGuard();
  if (scenario == "mail") {
    InstallInternalErrorMailer();
    Facility().Options->Set(&TVidedoOptionsData::MailRecipients, std::string("support@example.test"));
    result = RunGuard();
  }
  RegisterReportSide(nullptr);
  return result;
}
