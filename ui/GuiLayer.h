#pragma once
// Start and stop of the GUI layer, as one step of the program's start-up order: the common
// controls and COM for the shell dialogs, the control classes, then the application object.
#include <memory>

#include "ui/Application.h"

class TGuiLayer {
public:
  TGuiLayer();
  ~TGuiLayer();
  TGuiLayer(const TGuiLayer&) = delete;
  TGuiLayer& operator=(const TGuiLayer&) = delete;

private:
  bool oleStarted_ = false;
  std::unique_ptr<TApplication> application_;
};
