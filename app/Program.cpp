// The program's main block. Start-up runs in this one order and shut-down in the reverse
// order, each layer an object on this frame: the crash facility with its report side (its hooks in
// place before any window exists, taken off after the last one is gone, the reports still waiting
// made before it goes), the GUI layer, the zip component's host, then the application's forms.
#include <windows.h>

#include <exception>
#include <memory>

#include "app/Unit1.h"
#include "app/ZipHost.h"
#include "crash/capture/handler/ECrashFacility.h"
#include "crash/report/side/EInternalErrorMail.h"
#include "crash/report/side/EReportSide.h"
#include "ui/Application.h"
#include "ui/GuiLayer.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  TCrashFacility crashFacility([] {
    InstallInternalErrorMailer();
    return std::make_unique<TFacilityReportSide>();
  });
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
