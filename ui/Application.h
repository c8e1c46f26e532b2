#pragma once
// The application object: title, the message loop, the main form, and the one place where
// an exception caught at any Win32 boundary of the GUI layer is reported.
#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/ExceptProc.h"
#include "rtl/Exception.h"

class TComponent;
class TForm;

using TExceptionEvent = std::function<void(TComponent* Sender, const Exception& E)>;

class TApplication {
public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);
  // The hidden window of class "TApplication".
  HWND Handle() const { return handle_; }
  TForm* MainForm() const { return mainForm_; }

  // Creates a form from its description resource; the first one becomes the main form.
  template <class F>
  void CreateForm(F*& reference) {
    auto form = std::make_unique<F>();
    reference = form.get();
    AddForm(std::move(form));
  }

  // Shows the main form and processes messages until Terminate or the main form closes.
  void Run();
  // Processes every pending message, then returns.
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Reports an exception caught at a boundary: EAbort is silent; OnException when set,
  // else ShowException. Never lets an exception out. Patchable in place: keep it out of line.
  __attribute__((noinline, noipa, ms_hook_prologue)) void HandleException(TComponent* Sender,
                                                                          const std::exception_ptr& error);
  // Shows the message in an error box titled with Title. Patchable in place.
  __attribute__((noinline, noipa, ms_hook_prologue)) void ShowException(const Exception& E);
  TExceptionEvent OnException;

  // A message box owned by the main form when it is shown; an empty caption means Title.
  int MessageBox(const std::string& text, const std::string& caption, UINT flags);

  // The wait cursor shows over our windows while at least one TBusyCursor lives.
  bool Busy() const { return busy_ > 0; }

  // The application's reading order: right to left when the process's default layout, as the
  // system gives it at start-up, is mirrored.
  bool RightToLeft() const { return rightToLeft_; }

private:
  friend class TBusyCursor;
  void AddForm(std::unique_ptr<TForm> form);
  void ProcessMessage(MSG& message);
  bool IsTabKey(const MSG& message);

  HWND handle_ = nullptr;
  // The run-time's exception routine before this application's, back in place when it goes.
  TExceptProc previousExceptProc_ = nullptr;
  std::string title_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  int busy_ = 0;
  bool rightToLeft_ = false;
};

extern TApplication* Application;

class TBusyCursor {
public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
  TApplication* application_;
};
