/*
 * Holds the one application object: a hidden popup window, the forms it owns, the message loop,
 * and the single place where exceptions caught at Win32 boundaries are reported. Construction
 * publishes the object through the global Application and installs HandleFromRuntime as the
 * run-time's exception routine; destruction restores the previous routine, destroys the forms and
 * clears the global. Run and ProcessMessages both send each message through ProcessMessage, which
 * catches everything so that no exception unwinds into the system's dispatch. TBusyCursor keeps a
 * nesting count on the application so that only the outermost instance changes the cursor.
 */
#include "ui/Application.h"

#include <cstring>

#include "rtl/Boundary.h"
#include "rtl/ExceptProc.h"
#include "rtl/PatchTargets.h"
#include "ui/Form.h"

// Set by the constructor and cleared by the destructor; HandleFromRuntime and TBusyCursor check it
// for null.
TApplication* Application = nullptr;

namespace {

// The hidden window gets default handling only.
LRESULT CALLBACK ApplicationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// Hands exceptions of run-time boundaries (threads, callbacks) to the application.
void HandleFromRuntime(std::exception_ptr error) {
  // An exception raised while no application exists is dropped here.
  if (Application) Application->HandleException(nullptr, error);
}

// The code address of a non-virtual member function.
template <class M>
void* MethodAddress(M method) {
  void* address = nullptr;
  static_assert(sizeof(M) >= sizeof(address));
  std::memcpy(&address, &method, sizeof(address));
  return address;
}

// Entered with the program's static data: the crash facility starts before any application
// object exists and patches these first.
const bool patchTargetsRegistered = [] {
  PatchTargets::Register(TPatchTargetId::ApplicationHandleException, MethodAddress(&TApplication::HandleException));
  PatchTargets::Register(TPatchTargetId::ApplicationShowException, MethodAddress(&TApplication::ShowException));
  return true;
}();

}  // namespace

TApplication::TApplication() {
  DWORD layout = 0;
  // If the call fails, rightToLeft_ stays false.
  rightToLeft_ = GetProcessDefaultLayout(&layout) && (layout & LAYOUT_RTL);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = ApplicationWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "TApplication";
  RegisterClassExA(&wc);
  handle_ = CreateWindowExA(0, "TApplication", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  Application = this;
  // The previous routine is kept so the destructor can put it back.
  previousExceptProc_ = ExceptProc::Install(HandleFromRuntime);
}

TApplication::~TApplication() {
  // The routine is restored first, so exceptions raised while the forms are destroyed no longer
  // come to this object.
  ExceptProc::Install(previousExceptProc_);
  while (!forms_.empty()) forms_.pop_back();
  if (handle_) DestroyWindow(handle_);
  Application = nullptr;
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  SetWindowTextA(handle_, title.c_str());
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  TForm* created = form.get();
  forms_.push_back(std::move(form));
  // Only the first form added becomes the main form.
  if (!mainForm_) mainForm_ = created;
  // Load runs after the form is stored, so the application owns it even if Load throws.
  created->Load();
}

// Returns at once without a main form or after Terminate. An exception from Show is reported, and
// the loop still runs.
RTL_BOUNDARY void TApplication::Run() {
  if (!mainForm_ || terminated_) return;
  try {
    mainForm_->Show();
  } catch (...) {
    HandleException(mainForm_, std::current_exception());
  }
  while (!terminated_) {
    MSG message;
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    // GetMessage returns 0 for WM_QUIT and -1 on error; both end the loop.
    if (got == 0 || got == -1) {
      terminated_ = true;
      break;
    }
    ProcessMessage(message);
  }
}

void TApplication::ProcessMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      terminated_ = true;
      // The loop of Run must see it too.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    ProcessMessage(message);
  }
}

// Everything is caught here so that no exception unwinds through DispatchMessage back into the
// system.
RTL_BOUNDARY void TApplication::ProcessMessage(MSG& message) {
  try {
    if (IsTabKey(message)) return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  } catch (...) {
    HandleException(nullptr, std::current_exception());
  }
}

// Tab and Shift+Tab move the focus between the controls of a form, as in a dialog box.
bool TApplication::IsTabKey(const MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != VK_TAB) return false;
  auto* form = dynamic_cast<TForm*>(TWinControl::FromHandle(GetAncestor(message.hwnd, GA_ROOT)));
  if (!form) return false;
  // GetKeyState is negative while Shift is held, so the focus moves forward only when Shift is up.
  form->SelectNext(GetKeyState(VK_SHIFT) >= 0);
  return true;
}

void TApplication::Terminate() {
  // WM_QUIT is posted only on the first call; later calls only keep the flag set.
  if (!terminated_) PostQuitMessage(0);
  terminated_ = true;
}

void TApplication::HandleException(TComponent* Sender, const std::exception_ptr& error) {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
      return;
    } catch (const Exception& e) {
      if (OnException) OnException(Sender, e);
      else ShowException(e);
    } catch (const std::exception& e) {
      // A standard exception is wrapped with its what() text so that OnException and ShowException
      // always receive an Exception.
      const Exception wrapped(e.what());
      if (OnException) OnException(Sender, wrapped);
      else ShowException(wrapped);
    } catch (...) {
      const Exception wrapped("Unknown exception");
      if (OnException) OnException(Sender, wrapped);
      else ShowException(wrapped);
    }
  } catch (...) {
    // The report itself failed; nothing may unwind into Win32 from here.
    OutputDebugStringA("Application.HandleException: the report failed");
  }
}

void TApplication::ShowException(const Exception& E) {
  MessageBox(E.Message(), "", MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
  HWND owner = nullptr;
  // The box is owned by the main form only while it has a visible window; otherwise MB_TASKMODAL
  // still blocks the thread's top-level windows.
  if (mainForm_ && mainForm_->Handle() && IsWindowVisible(mainForm_->Handle())) owner = mainForm_->Handle();
  // ShowException passes an empty caption, so error boxes carry the application title.
  const std::string& title = caption.empty() ? title_ : caption;
  return ::MessageBoxA(owner, text.c_str(), title.c_str(), flags | (owner ? 0 : MB_TASKMODAL));
}

// The application is captured at construction so the destructor decrements the same count. With
// two nested instances the count goes 0→1 (wait cursor), 1→2, 2→1, then 1→0 (arrow).
TBusyCursor::TBusyCursor() : application_(Application) {
  if (application_ && application_->busy_++ == 0)
    SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
}

TBusyCursor::~TBusyCursor() {
  if (application_ && --application_->busy_ == 0)
    SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
}
