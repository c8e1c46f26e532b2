// The program's main block. Start-up runs in this one order and shut-down in the reverse
// order, each layer an object on this frame: the crash facility (its hooks in place before any
// window exists, taken off after the last one is gone) and its report side, the GUI layer, the
// zip component's host, then the application's forms.
#include <windows.h>

#include <exception>

#include "app/Unit1.h"
#include "app/ZipHost.h"
#include "crash/capture/handler/ELeakReport.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/side/EInternalErrorMail.h"
#include "crash/report/side/EReportSide.h"
#include "ui/Application.h"
#include "ui/GuiLayer.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  TExceptionLog crashFacility;
  InstallInternalErrorMailer();
  TFacilityReportSide crashReports;
  // A leak-checking build reports here what is left once every layer below has gone, while the
  // facility and its report side still run.
  TLeakReportPoint leakReport;
  TGuiLayer gui;
  TZipHost zipHost;
  try {
    Application->SetTitle("DownloadTEV");
    Application->CreateForm(Form1);
    Application->Run();
  } catch (...) {
    Application->HandleException(nullptr, std::current_exception());
    return 1;
  }
  return 0;
}
