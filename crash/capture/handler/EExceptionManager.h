#pragma once
// The one dispatcher every failure the facility learns of ends in, and the central handler that
// drives the report side in its fixed order on a thread of its own while the raising thread
// waits. The report side (subsystem 4) is reached only through TReportSide, which it registers
// at start-up: capture never includes report.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "crash/capture/base/EOptionsStream.h"
#include "rtl/DateTime.h"

class TThreadStackCopy;
class TVidedoStackList;
class TVidedoThreadsList;

// A failure as the hooks saw it: a thrown C++ object, or a system exception that was not
// turned into one (then Object is nullptr and the record tells what happened).
struct TRaisedException {
  const void* Object = nullptr;
  const std::type_info* Type = nullptr;
  // The raising call or the faulting instruction.
  std::uint32_t Address = 0;
  // Raised by a throw of the program (the address is then the return address of the call).
  bool IsLanguageRaise = false;
  const EXCEPTION_RECORD* Record = nullptr;
  // The faulting thread's stack, copied by the thread that dispatches for it (threadId).
  std::shared_ptr<TThreadStackCopy> Stack;
};

struct TExceptNotifyParams {
  std::uint8_t Handled = 0;
  const CONTEXT* Context = nullptr;
  const EXCEPTION_RECORD* ExceptionRecord = nullptr;
  // A call stack the caller built itself (a leak report's); else the handler walks the stack.
  std::shared_ptr<TVidedoStackList> StackList;
  std::uint32_t StackTop = 0;
  std::uint32_t StackPointer = 0;
  std::uint32_t ThreadID = 0;
  std::string ControlClass;
  std::string ControlText;
};

// Kinds of the handler-chain answer. An exception that only a thread's boundary catches (the
// kind "caught by an application-level handler") is reported in full at its raise here, while
// its frames are live, and the boundary reuses that answer: no dispatch passes that kind.
enum : std::uint8_t { kKindNotCaught = 0, kKindSafeCall = 1 };
// Display modes.
enum : std::uint8_t { kDisplayAutomatic = 0, kDisplayDesktop = 1, kDisplayWebPage = 2 };

struct TExceptionReportContext {
  TRaisedException Exception;
  // The class name (the rtl class registry's, else the demangled type) and the message.
  std::string ClassName;
  std::string Message;
  // The fault address; for a language raise the raising call itself.
  std::uint32_t ExceptionAddress = 0;
  TExceptNotifyParams Params;
  std::uint8_t Kind = kKindNotCaught;
  HMODULE Module = nullptr;
  std::uint8_t DisplayMode = kDisplayAutomatic;
  std::string ErrorIntro;
  std::shared_ptr<TVidedoThreadsList> ThreadsSnapshot;
  // The raising thread's stack, copied on that thread before the handler started.
  std::shared_ptr<TThreadStackCopy> RaisingStack;
  // The faulting thread's entries first (its first one the exception address), then each other
  // thread of the snapshot; every group's first entry carries kStackGroupStart.
  std::shared_ptr<TVidedoStackList> CallStack;
  bool Result = false;
  bool SendWanted = false;
  bool AskReproduce = false;
  int FilterIndex = -1;
  // 0 nobody, 1 the program's own handling, 2 this facility.
  std::uint8_t FilterHandler = 2;
  // 0 none, 1 terminate, 2 restart.
  std::uint8_t FilterAction = 0;
  // A matching filter's message (its %variables% expanded) that replaces the shown one.
  std::string FilterMessage;
  std::uint8_t DialogType = 0;
  // Set by the report side: the log already holds this exception; the display left sending on
  // (the user asked to send, or nothing asked the user).
  bool Duplicate = false;
  bool SendRequested = false;
  // Set by the report side: the user asked for the report on the clipboard.
  bool CopyRequested = false;
  // Events may stop the steps after the report text.
  bool Continue = true;
  // Four hexadecimal digits naming the failure: the same fault at the same place gives the same.
  std::string ExceptionID;
  // When the report of the failure was begun (local time): the report's date, and the time stamp
  // of the names its files are sent under.
  TDateTime ExceptionTime = 0;
  std::string BugReportText;
  // The report's header part, behind which added sections go.
  std::string ReportHeader;
  // What a web-server program last wrote to its client before the failure ("" when nothing).
  std::string LastHTMLPage;
  // The error page the facility answered the failed request with ("" while none went out).
  std::string HTMLPage;
};

// The report side's steps, called in this order by the central handler on its thread.
class TReportSide {
public:
  virtual ~TReportSide() = default;
  // The first of the options' filters that matches the exception, or -1.
  virtual int FindExceptionFilter(const TExceptionReportContext& context,
                                  const std::vector<TVidedoExceptionFilter>& filters) = 0;
  // Builds the report text (and ErrorIntro) into the context.
  virtual void BuildBugReport(TExceptionReportContext& context) = 0;
  // ExceptionNotify, or HandledExceptionNotify for Params.Handled; may clear Continue.
  virtual void NotifyEvents(TExceptionReportContext& context) = 0;
  virtual void TakeScreenshot(TExceptionReportContext& context) = 0;
  // Shows the dialog of context.DialogType; leaves DialogType non-zero to be shown again, and the
  // user's choices in SendRequested and CopyRequested.
  virtual void ShowDialog(TExceptionReportContext& context) = 0;
  // After the detailed dialog: asks the user how the failure came about, for the report. A side
  // that shows no such dialog asks nothing.
  virtual void AskReproduce(TExceptionReportContext&) {}
  // When no dialog was shown: a web-server program answers the failed request with an error page
  // of the failure's message, unless a page answered it already. Other programs show nothing.
  virtual void AnswerWebRequest(TExceptionReportContext&) {}
  // Before the log step: a log of another version of the program goes, as the options say. A side
  // that keeps no log has none to delete.
  virtual void DeleteOutdatedLog() {}
  // After a routine run on the raising thread, which may have changed the log or the options:
  // context.Duplicate again, whether the log holds the failure. A side that keeps no log has
  // nothing to look up.
  virtual void RefreshDuplicate(TExceptionReportContext&) {}
  virtual void WriteLog(TExceptionReportContext& context) = 0;
  virtual void Send(TExceptionReportContext& context) = 0;
};

// The report side of the process (nullptr to take it off). Without one the handler reports
// nothing and answers that the program's own handling is to run.
void RegisterReportSide(TReportSide* side);
// The report side goes, whatever goes before it: it is taken off once every report that holds a
// place in the queue has been made with it (at once in a library's entry point, where they could
// not be); a failure queued after it has none. Nothing happens while another side is registered.
void WithdrawReportSide(TReportSide* side);

// Class name and message of a raised exception; for a system exception the rtl class it stands
// for (EAccessViolation, EDivByZero ...) and its standard message.
void DescribeException(const TRaisedException& raised, std::string& className, std::string& message);
// The code of the record made for abort() of the C run-time (the system's "fatal application
// exit" status).
constexpr DWORD kAbnormalTerminationCode = 0x40000015;
// The rtl exception class and message for a system exception record.
void DescribeSystemException(const EXCEPTION_RECORD& record, std::string& className, std::string& message);

// The raise-time decision of the hooks: the exception goes to the handler at once, while its
// stack is live, when nothing of the program will catch it.
void NotifyRaise(const TRaisedException& raised, bool checkHandlers);

// True: the caller is to run its own default handling as well. threadId names the faulting
// thread when another thread dispatches for it (0: the calling thread), which then takes that
// thread's place in the queue; stackList is a call stack the caller built itself (a leak
// report's), reported in place of a walk. When the failure must wait for a turn another thread
// holds, answerSender (empty: the calling thread's own reply) answers the sender of the message
// the faulting thread is in, if any: the sender may be the thread that holds the turn.
bool DispatchException(const TRaisedException& raised, std::uint8_t handled, std::uint8_t kind, HMODULE module,
                       std::uint8_t displayMode, const CONTEXT* context, std::uint32_t stackPointer,
                       std::uint32_t stackTop, DWORD threadId = 0,
                       std::shared_ptr<TVidedoStackList> stackList = nullptr,
                       const std::function<void()>& answerSender = {});
// Returns once every report that holds a place in the queue (and every one queued meanwhile) is
// done; at once on a thread in a dispatch or in a library's entry point, where those could not run.
void MakeQueuedReports();
// The facility stops: no dispatch starts from here on, and the reports that hold a place in the
// queue are made (MakeQueuedReports).
void StopDispatches();
// The process ends on the calling thread after a failure: first its reports that wait for their
// turn lower on its stack are made, then every report already queued. When one of them asked for
// an end, that end comes here (or on the thread that writes the last report).
void WriteReportsBeforeEnd();
// The thread will never come back to its reports that wait for their turn lower on its stack (it
// ends the process, or a thread that reported for it stands in for it): they are made now, on the
// calling thread, in that thread's turn, which then goes to the next dispatch. The thread waits
// meanwhile.
void WriteWaitingReports(DWORD threadId);
// The entry of the boundaries (the application's exception handling, the run-time's thread
// boundary): an exception caught there and not reported yet is reported now.
bool ExceptionManager(const TRaisedException& raised, std::uint8_t displayMode, HMODULE module);

// A raise the calling thread's store learns of (a throw, a converted fault, a library's raise
// handed over, an object made for another module's fault): from here on a report of its object
// is that raise's, and a report made before for the same address is no longer reused.
void NoteRaisedObject(const void* object);
// The answer of the report made for `object` while it was the calling thread's latest raise (as
// the dispatch started; raises of other objects since change nothing): a boundary that catches
// that raise takes it, once, in place of a second report.
bool TakeDispatchedAnswer(const void* object, bool& result);

// Exports (undecorated names through the program's .def file) for the other modules of the
// process: the boundary entry above for an exception object of any module (not a valid object:
// the last raised one), its raise kind asked of the module that holds the address; and the last
// report's text.
extern "C" {
BOOL __stdcall ExceptionManager(const void* object, std::uint32_t address, std::uint8_t displayMode, HMODULE module);
extern const char* _BugReport;
}
using TExceptionManagerExport = BOOL(__stdcall*)(const void*, std::uint32_t, std::uint8_t, HMODULE);

// Asks for the end of the program once the current exception's report is done (1 terminate,
// 2 restart); false when the facility is not installed.
bool SetTerminateOperation(std::uint8_t operation);

// A termination or restart was asked for and waits for the current report to be done.
bool IsTerminateRequested();
// A delivery on a thread of its own holds the end of the process that a report asks for until it
// is done: held before the thread starts, let go when its delivery is over. Letting go begins the
// end when one was asked for meanwhile (the program keeps failing); the end comes there when
// nothing else is left to write.
void HoldEndForDelivery();
void EndOfDelivery();
// The end asked for is a restart: the operation SetTerminateOperation was given last, whichever
// options object it wrote (the chosen options while a report runs, the module's own after it).
bool IsRestartRequested();

// The rule for a program that keeps failing: the last `count` failures' times (oldest first, at
// most `count` kept) came within the window. A count below 1 never ends the program.
bool IsAutoCrashDue(const std::vector<TDateTime>& times, std::int32_t count, std::int32_t windowMinutes);
// After a report (delivered or not): when the options' automatic action is on and the latest
// failures came within its window, that action (1 terminate, 2 restart) is asked for.
void CheckAutoCrash();

// Forgets the calling thread's saved raise.
void ClearExceptionState();

// For the report side, on the handler's thread: runs routine on the raising thread (which polls
// every 10 ms while it waits, see SyncWithExceptionThread) and returns when it ran; at once when
// the handler runs on the raising thread itself.
void RunOnRaisingThread(const std::function<void()>& routine);
// A dialog of the facility has painted: the waiting main thread may pump its messages.
void SetDialogPainted(bool painted);

// The stage the handler's step has reached, named by an internal error raised in it; the report
// builders mark their own stages inside the handler's report step.
void SetSectionMarker(int marker);

// The handler's last results, for the tests of the facility and for the report side.
std::uint32_t ExceptionCount();
const std::string& LastExceptionMessage();

// The freeze thread raises on behalf of the main thread: its dispatches carry the main thread.
void SetFreezeThreadId(DWORD threadId);

void EExceptionManagerInit();
void EExceptionManagerDone();
