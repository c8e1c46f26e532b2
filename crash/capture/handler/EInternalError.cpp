/*
 * Reports failures inside the crash-reporting facility itself and keeps the last internal warning.
 * ReportInternalError lets one report run at a time through an atomic flag, marks the thread as in
 * the handler, and hands the current exception to Report. Report skips aborts and socket errors,
 * and goes on only when the program is hosted in the IDE or a debugger is attached. It then writes
 * a debug-output line and a log file next to the program, and asks in a self-closing box whether
 * to mail that file. InternalWarning records the code and text, logs them, and shows a
 * self-closing box only for failed deliveries. Boxes close themselves through a thread timer whose
 * callback posts a button click to the dialog.
 */
#include "crash/capture/handler/EInternalError.h"

#include <atomic>
#include <cstdio>
#include <exception>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/handler/ERaiseHooks.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/snapshot/EStackWalk.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EThreadState.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/FileNames.h"
#include "rtl/Program.h"

namespace {

constexpr const char* kFacilityVersion = "6.0.20";
constexpr const char* kBuildTools = "MinGW-w64 GCC " __VERSION__;
constexpr const char* kBoxCaption = "Probably internal bug";
constexpr const char* kMailSubject = "DazideRud 6.0.20 critical bug.";
constexpr const char* kWarningCaption = "Error.";
// Indexed by the code's numeric value; InternalWarning prints the bare number for a code past the
// end of the table.
constexpr const char* kErrorCodeNames[] = {"eeNone",           "eeShowError",      "eeLogError",      "eeEmailMAPIError",
                                           "eeEmailShellError", "eeEmailSMTPError", "eeWebHTTPError",  "eeWebHTTPSError",
                                           "eeWebFTPError",     "eeWebTrakerError"};

// exchange(true) returns true to any call that comes while a report is already running, nested or
// from another thread.
std::atomic<bool> reporting{false};
// Null until SetInternalErrorMailer is called; Ask then goes straight to the box that asks for the
// file to be sent by hand.
std::atomic<TInternalErrorMailer> mailer{nullptr};
// Milliseconds before a box answers itself; 60000 is one minute.
std::atomic<DWORD> boxTimeout{60000};
std::atomic<bool> warningsShown{true};
// The last internal warning. Written by the one report or delivery that runs at a time.
TDazideRudErrorCode warningCode = eeNone;
std::string warningText;

std::string Hex8(std::uint32_t value) {
  char text[9];
  // Eight upper-case hex digits with leading zeros, so 0x4A10 gives 00004A10; nine bytes leave
  // room for the terminator.
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The answer of an internal-error box once nobody answered in time: a program that runs
// unattended under a debugger must not wait for ever. A warning box is closed as read.
// MessageBoxTimeout is no help: not every system honours its time-out. One internal-error box
// at a time: the reports are serialized.
std::atomic<int> unansweredAnswer{IDNO};

BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  char name[16] = {}, caption[64] = {};
  GetClassNameA(window, name, sizeof name);
  GetWindowTextA(window, caption, sizeof caption);
  // Only dialog-class windows, the class MessageBoxA uses, are answered; returning TRUE keeps the
  // enumeration going over every window of the thread.
  if (std::string(name) != "#32770") return TRUE;
  if (std::string(caption) == kBoxCaption)
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(unansweredAnswer, BN_CLICKED), 0);
  else if (std::string(caption) == kWarningCaption)
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return TRUE;
}

// On the box's own thread, from its modal loop.
void CALLBACK TimeUp(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), &AnswerBox, 0); }

int TimedBox(const char* caption, const std::string& text, UINT type) {
  // A thread timer with no window: its callback runs only while this thread dispatches messages,
  // which the box's modal loop does. It repeats every boxTimeout milliseconds until it is killed.
  const UINT_PTR timer = SetTimer(nullptr, 0, boxTimeout, &TimeUp);
  const int answer = MessageBoxA(nullptr, text.c_str(), caption, type | MB_TASKMODAL | MB_TOPMOST | MB_SETFOREGROUND);
  // When SetTimer fails, the box has no time-out and waits for an answer.
  if (timer) KillTimer(nullptr, timer);
  return answer;
}

int TimedErrorBox(const std::string& text, UINT type, int unanswered) {
  // Set before the box opens, so TimeUp posts this answer.
  unansweredAnswer = unanswered;
  return TimedBox(kBoxCaption, text, type);
}

// The address of a failure as the facility names it: the raising call itself, not its return.
std::uint32_t FailureAddress(const TRaisedException& raised) {
  // The return address minus 5, the length of the call the comment above counts on, so 0x00401005
  // gives 0x00401000; a zero address stays zero.
  return raised.IsLanguageRaise && raised.Address ? raised.Address - 5 : raised.Address;
}

std::string Dump(std::uint32_t address) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
  // Empty when the address is zero or any of its 32 bytes cannot be read.
  if (!address || !IsReadableMemory(bytes, 32)) return {};
  std::string text;
  for (int i = 0; i < 32; ++i) {
    char item[5];
    // Each byte is written as "$XX", with a space before every byte but the first; item holds "
    // $FF" and its terminator.
    std::snprintf(item, sizeof item, "%s$%02X", i ? " " : "", bytes[i]);
    text += item;
  }
  return text;
}

// "$address - [module] file" and, when the line is known, " - unit - class - procedure - line[offset]".
std::string PlaceOf(const TVidedoStackEntry& entry, std::uint32_t address, bool withLine) {
  // Without a module the handle prints as 00000000 and the file name is empty.
  const HMODULE module = entry.Module ? entry.Module->Handle : nullptr;
  const std::string file = entry.Module ? ExtractFileName(entry.Module->FileName) : std::string();
  std::string text = "$" + Hex8(address) + " - [" + Hex8(reinterpret_cast<std::uint32_t>(module)) + "] " + file;
  if (withLine)
    text += " - " + entry.UnitName + " - " + entry.ClassName + " - " + entry.ProcedureName + " - " +
            std::to_string(entry.Line) + "[" + std::to_string(entry.LineOffset) + "]";
  return text;
}

// The calling thread's calls, from here: the failing frames themselves are unwound by now,
// the raising place is the address line.
std::string CallStackText() {
  TStackWalkOptions options;
  options.ThreadId = static_cast<std::int32_t>(GetCurrentThreadId());
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto top = reinterpret_cast<std::uintptr_t>(GetStackTop());
  std::unique_ptr<TVidedoStackList> stack;
  try {
    // Walks from this frame up to the stack top, so the report's own calls come first.
    stack = WalkStack(0, here, top, options);
  } catch (...) {
    // Names could not be looked up: the modules alone.
    options.ResolveNames = false;
    try {
      // The second try only drops name lookup; if it fails too, the call stack is left empty.
      stack = WalkStack(0, here, top, options);
    } catch (...) {
      return {};
    }
  }
  std::string text;
  int index = 0;
  for (int i = 0; stack && i < stack->Count(); ++i) {
    const TVidedoStackEntry& entry = stack->EntryAt(i);
    // Hidden entries get no number: index counts only the lines shown.
    if (entry.Kind == kEntryHidden) continue;
    char number[8];
    // Two hex digits; the count wraps after 0xFF.
    std::snprintf(number, sizeof number, "%02X", index & 0xFF);
    // Lines after the first are indented by 12 spaces, the width of the "Call Stack: " label they
    // follow.
    text += (index ? std::string(12, ' ') : std::string()) + number + " " +
            PlaceOf(entry, static_cast<std::uint32_t>(entry.Address), entry.Kind == kEntryLine) + " \r\n";
    ++index;
  }
  return text;
}

bool WriteTextFile(const std::string& fileName, const std::string& text) {
  // CREATE_ALWAYS replaces an earlier log; FILE_SHARE_READ lets other programs read it while it is
  // written.
  const HANDLE file = CreateFileA(fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as a failure.
  const bool done =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(file);
  return done;
}

void Ask(const std::string& message, const std::string& fileName, bool written) {
  const std::string question = "Error: '" + message +
                               "'\r\n\r\nThis is an internal DazideRud bug.\r\n"
                               "Do you want to send the bug information to DazideRud author?";
  // No, a timed-out box (answered IDNO) or an unwritten file ends here, since there is nothing to
  // send.
  if (TimedErrorBox(question, MB_YESNO | MB_ICONERROR, IDNO) != IDYES || !written) return;
  const TFacility& facility = Facility();
  const std::string recipients =
      facility.Options ? facility.Options->Get(&TVidedoOptionsData::MailRecipients) : std::string();
  const TInternalErrorMailer send = mailer;
  // Stops only when a mailer is set, recipients are known and the mailer reports success; in every
  // other case the user is asked to send the file by hand.
  if (send && !recipients.empty() && send(recipients, kMailSubject, kMailSubject, fileName)) return;
  TimedErrorBox("The bug information could not be sent.\r\n\r\nPlease send the file \"" + fileName + "\" by hand to " +
               (recipients.empty() ? std::string("the author of this program") : recipients) + ".",
           MB_OK | MB_ICONINFORMATION, IDOK);
}

// Sets the thread's in-handler mark while the report runs: a failure inside it is never
// dispatched to the facility again.
class TNoDispatchScope {
public:
  // Without thread state the scope does nothing; otherwise the earlier mark is kept, so that a
  // report run from inside a handler leaves the mark set.
  TNoDispatchScope() : state_(CurrentThreadState()) {
    if (state_) {
      before_ = state_->InHandler;
      state_->InHandler = 1;
    }
  }
  TNoDispatchScope(const TNoDispatchScope&) = delete;
  TNoDispatchScope& operator=(const TNoDispatchScope&) = delete;
  ~TNoDispatchScope() {
    if (state_) state_->InHandler = before_;
  }

private:
  TThreadExceptionState* state_;
  std::uint8_t before_ = 0;
};

void Report(const std::string& section, const TExceptionReportContext* original) {
  const TRaisedException raised = RaisedFromExceptionPtr(std::current_exception());
  std::string className, message;
  if (raised.Object) DescribeException(raised, className, message);
  // Aborts and socket errors are never reported as internal errors.
  if (raised.Type && (InheritsFromName(*raised.Type, "EAbort") || InheritsFromName(*raised.Type, "EVidedoSocketError")))
    return;
  // Outside the IDE and without a debugger, nothing is logged, written or shown.
  if (!IsHostedInIDE() && !IsDebuggerAttached()) return;
  // A failure without a known object, or one that describes itself with neither a class nor a
  // message, is reported under a generic message.
  if (!raised.Object || !raised.Type || (className.empty() && message.empty())) {
    message = "General internal error.";
    className.clear();
  }
  const std::uint32_t address = FailureAddress(raised);
  const std::string debugLine =
      "[ERROR] - Section: " + section + " - Address: " + Hex8(address) + " - Message: \"" + message + "\"";
  OutputDebugStringA(debugLine.c_str());

  TInternalErrorText parts;
  parts.Date = FormatRFC822Date();
  parts.OS = GetWindowsVersionText();
  parts.Dump = Dump(address);
  parts.Section = section;
  parts.LastException = original ? original->ClassName : std::string();
  TVidedoStackEntry place;
  // With a zero address the place stays empty and PlaceOf prints only the address and an empty
  // module.
  if (address) GetAddressLocation(address, static_cast<std::int32_t>(GetCurrentThreadId()), place, true, 0);
  parts.AddressLine = PlaceOf(place, address, true);
  parts.ClassName = className;
  parts.Message = message;
  parts.CallStack = CallStackText();
  const std::string fileName = InternalErrorFileName();
  const bool written = WriteTextFile(fileName, FormatInternalErrorText(parts));
  Ask(message, fileName, written);
}

}  // namespace

std::string FormatInternalErrorText(const TInternalErrorText& parts) {
  return std::string("Version   : ") + kFacilityVersion + "\r\nDate      : " + parts.Date +
         "\r\nOS        : " + parts.OS + "\r\nRAD       : " + kBuildTools + "\r\nDump      : " + parts.Dump +
         "\r\nSection   : " + parts.Section + "\r\nLastExcept: " + parts.LastException +
         "\r\nAddress   : " + parts.AddressLine + "\r\nException : " + parts.ClassName +
         "\r\nMessage   : " + parts.Message + "\r\nCall Stack: " + parts.CallStack;
}

void ReportInternalError(const std::string& section, const TExceptionReportContext* original) {
  // A failure while one is reported goes to the debugger output only.
  if (reporting.exchange(true)) {
    OutputDebugStringA(("[ERROR] - Section: " + section + " - inside the report of an internal error").c_str());
    return;
  }
  // Both scopes are made before the try, so they hold through the report and its catch, and are
  // undone only when this function returns.
  const TNoDispatchScope noDispatch;
  // Its own calls are what the facility's author needs to see here.
  const THiddenUnitsShown ownUnitsShown;
  try {
    Report(section, original);
  } catch (...) {
    OutputDebugStringA(("[ERROR] - Section: " + section + " - the internal error could not be reported").c_str());
  }
  // Cleared even when the report failed, since the catch takes every exception.
  reporting = false;
}

void SetInternalErrorMailer(TInternalErrorMailer sender) { mailer = sender; }
void SetInternalErrorBoxTimeout(DWORD milliseconds) { boxTimeout = milliseconds; }

// The program's file name with its extension changed, so prog.exe gives prog.log; each report
// replaces the previous one.
std::string InternalErrorFileName() { return ChangeFileExt(ProgramFileName(), ".log"); }

void InternalWarning(TDazideRudErrorCode code, const std::string& text) {
  warningCode = code;
  warningText = text;
  const auto number = static_cast<std::size_t>(code);
  const std::string name = number < std::size(kErrorCodeNames) ? kErrorCodeNames[number] : std::to_string(number);
  // The current exception, if any, gives the address printed beside the warning.
  const std::uint32_t address = FailureAddress(RaisedFromExceptionPtr(std::current_exception()));
  OutputDebugStringA(("[WARNING] - Code: " + name + " - Address: " + Hex8(address) + " - Message: \"" + text + "\"")
                         .c_str());
  // Only a report that could not go out: whoever sent it learns that and why. The box closes by
  // itself, so that nobody away from the desk holds up the program.
  if (warningsShown && code >= eeEmailSMTPError && code <= eeWebTrakerError)
    TimedBox(kWarningCaption, text, MB_OK | MB_ICONERROR);
}

void InternalWarningFromException(TDazideRudErrorCode code, const std::string& name) {
  const TRaisedException raised = RaisedFromExceptionPtr(std::current_exception());
  std::string className, message;
  if (raised.Object) DescribeException(raised, className, message);
  // The message gets the name in brackets; with no message, a generic text names it instead.
  InternalWarning(code, message.empty() ? "General '" + name + "' error." : "[" + name + "] " + message);
}

void ClearInternalWarning() {
  warningCode = eeNone;
  warningText.clear();
}

TDazideRudErrorCode LastInternalWarningCode() { return warningCode; }
std::string LastInternalWarningText() { return warningText; }
void ShowInternalWarnings(bool shown) { warningsShown = shown; }
