// The program's main block. Start-up runs in this one order and shut-down in the reverse
// order, each layer an object on this frame: the GUI layer, the zip component's host, then the
// application's forms.
// The crash facility's steps (options, debug readers, leak detector, hooks, the facility
// itself) come before the GUI layer when they exist.
#include <windows.h>

#include <exception>

#include "app/Unit1.h"
#include "app/ZipHost.h"
#include "ui/Application.h"
#include "ui/GuiLayer.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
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
