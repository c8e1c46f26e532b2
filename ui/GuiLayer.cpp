/*
 * Starts the common controls, OLE and the control classes, then makes the application; teardown
 * destroys the application first and ends OLE only if it had started.
 */
#include "ui/GuiLayer.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include "ui/ComponentClasses.h"

TGuiLayer::TGuiLayer() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  oleStarted_ = SUCCEEDED(OleInitialize(nullptr));
  RegisterStandardComponentClasses();
  application_ = std::make_unique<TApplication>();
}

TGuiLayer::~TGuiLayer() {
  application_.reset();
  if (oleStarted_) OleUninitialize();
}
