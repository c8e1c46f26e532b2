#include "crash/capture/handler/EExceptionManager.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>

#include "crash/capture/snapshot/ECreatorStack.h"
#include "crash/capture/handler/EDispatchTurn.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/snapshot/EHandlerSearch.h"
#include "crash/capture/base/EHash.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/handler/EModuleOptions.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/system/EProgramKind.h"
#include "crash/capture/handler/ERaiseHooks.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/snapshot/ERaiseSnapshot.h"
#include "crash/capture/base/EStackFlags.h"
#include "crash/capture/base/EStackList.h"
#include "crash/capture/snapshot/EStackWalk.h"
#include "crash/capture/system/ESyncThread.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EThreadState.h"
#include "crash/capture/snapshot/EThreadsList.h"
#include "crash/capture/system/EWebState.h"
#include "crash/capture/system/EWindows.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/DateTime.h"
#include "rtl/Exception.h"
#include "rtl/FileNames.h"
#include "rtl/Program.h"
#include "rtl/StrUtils.h"
#include "rtl/Thread.h"

namespace {

std::atomic<TReportSide*> reportSide{nullptr};
std::atomic<DWORD> freezeThreadId{0};
std::atomic<std::uint32_t> exceptionCount{0};
std::atomic<bool> dialogPainted{false};
std::string lastExceptionMessage;
// The texts the export _BugReport has pointed at: each one this report took, and the last one of
// the report before. A module may keep the pointer an event gave it and read it in a later event
// of the same report, or still be copying the last report while the next one begins: none of them
// is freed before the report after that begins. Elements of a deque stay where they are while
// others are added at its end or taken from its front.
std::deque<std::string> keptReports;
int sectionMarker = 0;

// Behaviour switches of the options (bit numbers of the design).
constexpr std::uint16_t kSuspendLibraryThreads = 0x01;
constexpr std::uint16_t kExceptMainThread = 0x02;
constexpr std::uint16_t kResultAlwaysTrue = 0x80;
// Send switches: the send dialog shows, the screenshot goes with the report.
constexpr std::uint16_t kShowSendDialog = 0x01;
constexpr std::uint16_t kSendScreenshot = 0x10;
// Call-stack switches: the other threads whose stacks a report shows, those of the run-time's
// thread class and those started plainly.
constexpr std::uint8_t kShowLibraryThreads = 0x04;
constexpr std::uint8_t kShowSystemThreads = 0x08;

std::atomic<bool> terminateRequested{false};
// The end asked for with it: 1 terminate, 2 restart. Whoever carries the end out (the handler, or
// a delivery on its own thread once it is done) follows this, not an options object.
std::atomic<std::uint8_t> terminateOperation{0};
// The end asked for is under way: no failure takes a turn any more, the reports already queued go
// to the log without asking the user again, and whichever thread leaves the last of them (or ends
// the last delivery) ends the process, once.
std::atomic<bool> endUnderWay{false};
std::atomic<bool> endCarriedOut{false};
// Deliveries on threads of their own that are not done yet.
std::atomic<int> deliveriesRunning{0};

void BeginRequestedEnd() {
  endUnderWay = true;
  CloseDispatchTurns();
}

// Called after a turn is left or a delivery ends: the end under way comes once no report waits and
// no delivery runs. Two threads may find that at once: one ends the process, the other stays here
// while it does.
void EndWhenLast() {
  if (!endUnderWay || DispatchesInQueue() != 0 || deliveriesRunning != 0) return;
  if (endCarriedOut.exchange(true))
    for (;;) Sleep(INFINITE);
  TerminateOrRestart(terminateOperation == 2, Facility().StartFolder);
}

// An environment variable holds at most 32,767 characters with its final zero.
constexpr std::size_t kEnvironmentValueLimit = 32766;

// Times of the latest failures, oldest first, for the automatic end of a program that keeps
// failing. Written by the handler and read after a delivery, both under the dispatch lock.
std::vector<TDateTime> crashTimes;

void NoteCrashTime(std::int32_t count) {
  crashTimes.push_back(Now());
  while (!crashTimes.empty() && static_cast<std::int32_t>(crashTimes.size()) > count)
    crashTimes.erase(crashTimes.begin());
}

// Delivery is configured, the log does not hold the exception yet, and no dialog is to ask or
// the user asked already.
bool IsSendingDue(const TExceptionReportContext& context, const TVidedoOptionsData& data) {
  const bool configured = data.MailDeliveryMode != 0 || data.WebDeliveryMode != 0;
  return configured && !context.Duplicate && (context.DialogType == 0 || context.SendRequested);
}

// The minimised main window comes back before the user is shown the failure on the desktop: a
// dialog, or a delivery with its send dialog or a screenshot of the program. A web-server or
// console program left to choose its display has no desktop for it.
bool IsMainWindowRestoreDue(const TExceptionReportContext& context, const TVidedoOptionsData& data) {
  const bool guiProgram = IsGUIApplication(context.Module ? context.Module : FacilityModule());
  const bool desktop =
      context.DisplayMode == kDisplayDesktop || (context.DisplayMode == kDisplayAutomatic && guiProgram);
  const bool deliveryShown = context.SendWanted && (data.SendSwitches & (kShowSendDialog | kSendScreenshot));
  return desktop && (deliveryShown || context.DialogType != 0);
}

// The options' dialog kind; one outside 0-3 (from an options file or the shared copy) is the
// default kind, since the dialog would show nothing for it and be asked again for ever.
std::uint8_t OptionsDialogType(const TVidedoOptionsData& data) {
  return data.DialogKind <= 3 ? data.DialogKind : TVidedoOptionsData().DialogKind;
}

// The filter's dialog field: 0 none, 1 the options' type, 2-4 the types 1-3.
std::uint8_t FilterDialogType(std::uint8_t choice, const TVidedoOptionsData& data) {
  return choice == 0   ? 0
         : choice == 1 ? OptionsDialogType(data)
         : choice <= 4 ? static_cast<std::uint8_t>(choice - 1)
                       : 0;
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string ModuleNameOf(std::uint32_t address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(address), &module))
    return {};
  return ExtractFileName(GetModuleFileNameText(module));
}

// Focused control's class and text at the raise, with a password shown as asterisks and
// multi-line texts left out. A Unicode window keeps its class name but gives no text: its
// characters would not survive the ANSI report.
void FocusedControl(std::string& className, std::string& text) {
  const HWND focus = GetFocus();
  if (!focus) return;
  char buffer[256] = {};
  GetClassNameA(focus, buffer, sizeof buffer);
  className = buffer;
  if (IsWindowUnicode(focus)) return;
  std::string upper = Trim(className);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const LONG style = GetWindowLongA(focus, GWL_STYLE);
  const bool isEdit = upper.find("EDIT") != std::string::npos;
  if ((isEdit || upper.find("MEMO") != std::string::npos) && (style & ES_MULTILINE)) return;
  GetWindowTextA(focus, buffer, sizeof buffer);
  text = buffer;
  if (isEdit && (style & ES_PASSWORD)) text.assign(text.size(), '*');
}

// Messages of the waiting main thread: painting and timers go on, input is refused with a
// beep. A quit request is kept for after the dispatch.
bool PumpWhileWaiting(bool& quitSeen, WPARAM& quitCode) {
  try {
    MSG message;
    for (int i = 0; i < 11 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
      const UINT m = message.message;
      if (m == WM_QUIT) {
        quitSeen = true;
        quitCode = message.wParam;
      } else if ((m >= 161 && m <= 169) || (m >= 256 && m <= 258) || (m >= 260 && m <= 262) || (m >= 513 && m <= 521)) {
        MessageBeep(0);
      } else {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Only what other threads send the main thread's windows (a probe whether it answers, a text
// asked for): its own posted messages, timers and input wait until a dialog is up.
void AnswerSentMessages() {
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

void WaitAnsweringSentMessages(HANDLE handle) {
  while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1)
    AnswerSentMessages();
}

// A variable of this report: never one left over from the report before. A value longer than an
// environment variable can hold (a report with the full module and process tables often is) is
// cut after the last whole line that fits; one the system refuses all the same is cleared.
void SetReportVariable(const std::string& name, const std::string& value) {
  const char* stored = value.c_str();
  std::string cut;
  if (value.size() > kEnvironmentValueLimit) {
    const std::size_t lineEnd = value.rfind("\r\n", kEnvironmentValueLimit - 2);
    cut = value.substr(0, lineEnd == std::string::npos ? 0 : lineEnd);
    stored = cut.c_str();
  }
  if (!SetEnvironmentVariableA(name.c_str(), stored)) SetEnvironmentVariableA(name.c_str(), nullptr);
}

void SetEnvironment(const TExceptionReportContext& context) {
  auto setModule = [](const char* prefix, const std::shared_ptr<TVidedoModuleInfo>& entry) {
    if (!entry) return;
    const std::string p = prefix;
    SetReportVariable(p + "Name", ExtractFileName(entry->FileName));
    SetReportVariable(p + "Desc", entry->Description);
    SetReportVariable(p + "Ver", entry->Version);
  };
  if (TVidedoModulesList* modules = Facility().Modules.get()) {
    setModule("_MainModule", modules->FindModuleEntry(GetModuleHandleA(nullptr)));
    setModule("_ExceptModule", modules->FindModuleOfAddress(reinterpret_cast<const void*>(context.ExceptionAddress)));
  }
  SetReportVariable("_ExceptMsg", context.Message);
  SetReportVariable("_LineBreak", "\r\n");
}

// Before a report's first text: of the report before, only its last text stays.
void BeginKeptReport() {
  while (keptReports.size() > 1) keptReports.pop_front();
}

// The report as it stands goes to the export and the environment: after each step of the report
// side that may change it (the custom data, the address the user entered or erased, the
// reproduce request), so that they hold what is logged and sent.
void KeepBugReport(const TExceptionReportContext& context) {
  keptReports.push_back(context.BugReportText);
  _BugReport = keptReports.back().c_str();
  SetReportVariable("_BugReport", keptReports.back());
}

// The failure's name: the program, the module of the address, the class the report's "Type"
// gives (an automation server's exception by the class it named), and each place of the faulting
// thread's stack known to the line, by its line within the procedure (so that lines added above
// the procedures do not change it).
std::string ExceptionIdOf(const TExceptionReportContext& context) {
  std::string text = ExtractFileName(ProgramFileName()) + ModuleNameOf(context.ExceptionAddress) +
                     GetExceptionClassText(context.Exception.Object, context.ClassName);
  if (const TVidedoStackList* stack = context.CallStack.get(); stack && stack->Count() > 0) {
    const std::int32_t thread = stack->EntryAt(0).ThreadId;
    for (int i = 0; i < stack->Count(); ++i) {
      const TVidedoStackEntry& entry = stack->EntryAt(i);
      // Its own calls only: the stack of the thread's creator follows under the same id.
      if (entry.Kind == kEntryLine && entry.ThreadId == thread && (entry.ThreadKind & kStackThreadRunning))
        text += entry.UnitName + entry.ClassName + entry.ProcedureName + std::to_string(entry.LineOffset);
    }
  }
  char id[5];
  std::snprintf(id, sizeof id, "%04X", CRC16OfString(text));
  return id;
}

// A walk's entries get the group mark on their first one.
void MarkGroup(TVidedoStackList& list, int first) {
  if (list.Count() > first) list.EntryAt(first).ThreadKind |= kStackGroupStart;
}

// Whether the report shows the stack of a thread other than the faulting one: the main thread
// only when it is the faulting one, the others as the call-stack switches choose them.
bool IsOtherThreadShown(const TVidedoThreadEntry& entry, std::uint8_t callStackSwitches) {
  if (entry.ThreadID == Facility().MainThreadID) return false;
  return callStackSwitches & (entry.ThreadObject ? kShowLibraryThreads : kShowSystemThreads);
}

// The faulting thread's stack, then the stacks of the other listed threads the options show,
// each held only while its registers and stack are copied.
void CollectCallStacks(TExceptionReportContext& context, std::uint8_t callStackSwitches) {
  const TExceptNotifyParams& params = context.Params;
  if (params.StackList) {
    context.CallStack = params.StackList;
    return;
  }
  auto list = std::make_shared<TVidedoStackList>();
  TStackWalkOptions options;
  options.ThreadId = static_cast<std::int32_t>(params.ThreadID);
  options.ThreadKind = kStackThreadRunning | kStackExceptionThread;
  if (context.RaisingStack) {
    WalkStackCopyInto(*list, context.ExceptionAddress, *context.RaisingStack, options);
  } else if (params.StackPointer && params.StackPointer < params.StackTop) {
    // The raising thread waits while this thread walks its stack: its frame chain starts at the
    // context's frame pointer, without which return addresses of earlier calls would show.
    if (params.Context)
      WalkStackInto(*list, context.ExceptionAddress, params.StackPointer, params.StackTop, params.Context->Ebp,
                    options);
    else
      WalkStackInto(*list, context.ExceptionAddress, params.StackPointer, params.StackTop, options);
  }
  MarkGroup(*list, 0);
  if (context.ThreadsSnapshot) {
    TVidedoThreadsList& threads = *context.ThreadsSnapshot;
    // Each thread's walk is followed by the stack its creator had when it started it.
    if (const int faulting = threads.IndexOfThreadID(params.ThreadID); faulting >= 0)
      AppendCreatorStack(*list, threads.EntryAt(faulting), threads, options);
    for (int i = 0; i < threads.Count(); ++i) {
      const TVidedoThreadEntry& entry = threads.EntryAt(i);
      HANDLE handle = entry.OwnHandle ? static_cast<HANDLE>(entry.OwnHandle.get()) : entry.Handle;
      if (entry.ThreadID == params.ThreadID || entry.ThreadID == GetCurrentThreadId() ||
          !IsOtherThreadShown(entry, callStackSwitches) || !IsThreadRunning(handle) || IsThreadExcluded(entry.ThreadID))
        continue;
      TThreadStackCopy copy;
      if (!copy.Take(handle)) continue;
      options.ThreadId = static_cast<std::int32_t>(entry.ThreadID);
      options.ThreadKind = kStackThreadRunning;
      const int first = list->Count();
      WalkStackCopyInto(*list, copy.Eip(), copy, options);
      MarkGroup(*list, first);
      AppendCreatorStack(*list, entry, threads, options);
    }
  }
  context.CallStack = list;
}

// The report the central handler is building, and the thread it runs on.
std::atomic<TExceptionReportContext*> reportInProgress{nullptr};
std::atomic<DWORD> reportThread{0};

class TReportInProgress {
public:
  explicit TReportInProgress(TExceptionReportContext& context) {
    reportThread = GetCurrentThreadId();
    reportInProgress = &context;
  }
  ~TReportInProgress() {
    reportInProgress = nullptr;
    reportThread = 0;
  }
  TReportInProgress(const TReportInProgress&) = delete;
  TReportInProgress& operator=(const TReportInProgress&) = delete;
};

// After a routine the handler had run on the raising thread (an event handler of the program):
// it may have changed the log or the options that name it, so the report goes on with the log's
// answer whether it holds the failure already. Another thread's hand-over (a delivery on its own
// thread) leaves the report alone. The routine changed the module's own options object, which
// published the change; the options chosen for the failure in hand are a copy taken before, so
// they take it up from the shared copy. Outside a failure the module's own options are current.
void RefreshAfterSync() {
  TExceptionReportContext* context = reportInProgress;
  if (context && reportThread == GetCurrentThreadId())
    if (TReportSide* side = reportSide) side->RefreshDuplicate(*context);
  TFacility& facility = Facility();
  if (facility.HandlerOptionsInForce && facility.HandlerOptions) ReloadChosenOptions(*facility.HandlerOptions);
}

// The central handler's steps, on the handler thread (or directly on the raising thread).
bool HandleExceptionCentral(TExceptionReportContext& context) {
  TThreadExceptionState* state = CurrentThreadState();
  if (state) state->InHandler = 1;
  const TReportInProgress inProgress(context);
  bool result = false;
  // The user saw the failure in a dialog, or it went into the log.
  bool shown = false;
  // The end of the process was chosen while this report waited for its turn: it goes to the log
  // without asking the user again, and no delivery holds the end up.
  const bool quiet = endUnderWay;
  try {
    sectionMarker = 1;
    TFacility& facility = Facility();
    if (facility.Threads) context.ThreadsSnapshot = std::make_shared<TVidedoThreadsList>(*facility.Threads);
    if (facility.Modules) facility.Modules->RefreshModulesList();
    sectionMarker = 101;
    ChooseExceptionOptions(context.ExceptionAddress, context.Module, *facility.HandlerOptions);
    facility.HandlerOptionsInForce = true;
    const TVidedoOptionsData data = facility.HandlerOptions->Snapshot();
    sectionMarker = 2;
    context.FilterHandler = 2;
    context.FilterAction = 0;
    context.DialogType = OptionsDialogType(data);
    TReportSide* side = reportSide;
    // Nobody to report to: the program's own handling shows the failure.
    if (!side) context.FilterHandler = 1;
    if (side && data.ApplyExceptionFilters) {
      sectionMarker = 201;
      context.FilterIndex = side->FindExceptionFilter(context, data.ExceptionFilters);
      if (context.FilterIndex >= 0 && context.FilterIndex < static_cast<int>(data.ExceptionFilters.size())) {
        const TVidedoExceptionFilter& filter = data.ExceptionFilters[static_cast<std::size_t>(context.FilterIndex)];
        context.FilterAction = filter.ActionChoice;
        context.FilterHandler = filter.HandlerChoice;
        context.DialogType = FilterDialogType(filter.DialogChoice, data);
        if (!filter.ExceptionMessage.empty()) context.FilterMessage = ExpandPercentVariables(filter.ExceptionMessage);
      }
    }
    if (quiet) context.DialogType = 0;
    context.SendWanted = !quiet && IsSendingDue(context, data);
    sectionMarker = 3;
    if (context.FilterHandler == 1) result = true;
    if (context.FilterHandler == 2) {
      sectionMarker = 4;
      CollectCallStacks(context, data.CallStackSwitches);
      context.ExceptionID = ExceptionIdOf(context);
      sectionMarker = 5;
      sectionMarker = 6;
      const TCurrentExceptionScope events(context);
      context.Continue = true;
      sectionMarker = 702;
      if (side) side->BuildBugReport(context);
      BeginKeptReport();
      KeepBugReport(context);
      sectionMarker = 705;
      ClearInternalWarning();
      sectionMarker = 706;
      SetEnvironment(context);
      context.LastHTMLPage = LastHTMLPage();
      if (IsMainWindowRestoreDue(context, data))
        RunOnRaisingThread([] { RestoreMainWindow(FindProcessMainWindow(GetCurrentProcessId())); });
      if (side) side->NotifyEvents(context);
      context.Continue =
          context.Params.Handled ? FireHandledExceptionNotify(context.Continue) : FireExceptionNotify(context.Continue);
      sectionMarker = 8;
      const bool continued = context.Continue;
      if (continued) {
        if (side) side->TakeScreenshot(context);
        KeepBugReport(context);
        if (data.AutoCrashAction != 0) NoteCrashTime(data.AutoCrashCount);
        ++exceptionCount;
        lastExceptionMessage = context.Message;
        sectionMarker = 12;
        // The dialog is shown again while it leaves a dialog type to show.
        const bool displayed = side && context.DialogType != 0;
        if (displayed) {
          ClearInternalWarning();
          FireExceptionAction(CurrentExceptionRecord(), 0, nullptr);
        }
        // The detailed dialog is followed by the question how the failure came about.
        context.AskReproduce = displayed && context.DialogType == 3;
        shown = displayed;
        bool dialogFailed = false;
        try {
          while (side && context.DialogType != 0) side->ShowDialog(context);
        } catch (...) {
          // The report goes on to the log and delivery; the user did not see it.
          InternalWarningFromException(eeShowError, "GUI");
          context.Continue = false;
          context.DialogType = 0;
          context.AskReproduce = false;
          shown = false;
          dialogFailed = true;
        }
        if (displayed) FireExceptionAction(CurrentExceptionRecord(), 1, nullptr);
        if (side && !displayed) side->AnswerWebRequest(context);
        if (side && context.AskReproduce) side->AskReproduce(context);
        KeepBugReport(context);
        // A display that asked the user leaves the answer in SendRequested.
        context.SendWanted = !quiet && IsSendingDue(context, data) && (!displayed || context.SendRequested);
        sectionMarker = 15;
        if (side) side->DeleteOutdatedLog();
        sectionMarker = 16;
        if (side && data.WriteLogFile) {
          side->WriteLog(context);
          shown = true;
        }
        if (context.CopyRequested) CopyTextToClipboard(context.BugReportText);
        if (side && context.SendWanted) side->Send(context);
        // A delivery runs the same test once it is done; the end already chosen stays the one.
        if (!context.SendWanted && !quiet) CheckAutoCrash();
        // Nobody saw it and no log holds it: the program's own handling shows it.
        if (dialogFailed && !shown) result = true;
      }
      sectionMarker = 17;
      if (!continued) result = true;
      if (!terminateRequested && (context.FilterAction == 1 || context.FilterAction == 2))
        SetTerminateOperation(context.FilterAction);
      if (data.BehaviourSwitches & kResultAlwaysTrue) result = true;
      sectionMarker = 18;
      // Not here, with the dispatch lock held: the reports already waiting are written first, and
      // a delivery still running on its own thread goes out; the last of them ends the process.
      if (terminateRequested) BeginRequestedEnd();
    }
  } catch (...) {
    ReportInternalError(std::to_string(sectionMarker), &context);
    // The failure the handler was reporting is not lost with it: unless the user saw it or the
    // log holds it, the program's own handling shows it.
    if (!shown) result = true;
  }
  Facility().HandlerOptionsInForce = false;
  if (state) state->InHandler = 0;
  return result;
}

}  // namespace

// Runs the central handler for one exception while the raising thread waits. Not in an unnamed
// namespace: the thread hooks tell the facility's threads by this class name.
class TExceptionThread : public TThread {
public:
  explicit TExceptionThread(TExceptionReportContext& context) : context_(context) {}
  ~TExceptionThread() override { WaitFor(); }

  std::atomic<bool> Running{true};
  bool HandlerResult = false;

protected:
  void Execute() override {
    try {
      HandlerResult = HandleExceptionCentral(context_);
    } catch (...) {
    }
    Running = false;
  }

private:
  TExceptionReportContext& context_;
};

namespace {

// A failure of this module handed to the main module's facility, which reports it: the object
// itself (the ABI names any module's objects), or for a system exception the main module's own
// object made of the record. False while this module does not forward.
bool ForwardToMainModule(const TRaisedException& raised, std::uint8_t displayMode, const CONTEXT* context,
                         bool& result) {
  const auto manager = MainModuleExport<TExceptionManagerExport>("ExceptionManager");
  if (!manager) return false;
  const void* object = raised.Object;
  if (!object && raised.Record) {
    if (const auto make = MainModuleExport<decltype(&DazideRud_CallExceptObject)>("DazideRud_CallExceptObject"))
      object = make(raised.Record, context, FALSE);
  }
  result = manager(object, raised.Address, displayMode, FacilityModule()) != FALSE;
  return true;
}

// The calling thread's raise snapshot as a stack to walk, when it was taken at this raise.
std::shared_ptr<TThreadStackCopy> RaiseStackOf(const TRaisedException& raised) {
  TRaiseSnapshot snapshot;
  if (!raised.Address || !ReadRaiseStackSnapshot(GetCurrentThreadId(), snapshot)) return nullptr;
  const std::uint32_t address = raised.IsLanguageRaise ? raised.Address - 5 : raised.Address;
  if (snapshot.Address != address) return nullptr;
  auto copy = std::make_shared<TThreadStackCopy>();
  if (!copy->Assign(snapshot.Bytes.data(), snapshot.Bytes.size(), snapshot.Start, address, snapshot.Frame))
    return nullptr;
  return copy;
}

// Kept for the boundary only when the report was of the thread's latest raise at the dispatch's
// start: an object that was never raised here (another module's static object handed over) is
// reported each time.
void KeepDispatchedAnswer(TThreadExceptionState* state, const void* object, bool ofLatestRaise, bool result) {
  if (!state) return;
  state->DispatchedObject = ofLatestRaise ? object : nullptr;
  state->DispatchedResult = result;
}

bool IsObjectOfClass(const TRaisedException& raised, const char* name) {
  return raised.Type && InheritsFromName(*raised.Type, name);
}

// The raising thread's registers at the raise and its stack from there, copied while it is
// still this thread's: the handler thread walks the copy. Without a fault context the raise's
// own frame (or, for an explicit stack pointer, that frame) starts the frame chain.
void TakeRaisingStack(TExceptionReportContext& report, const TThreadExceptionState& state, bool explicitFrame) {
  const TExceptNotifyParams& params = report.Params;
  if (!params.StackPointer) return;
  CONTEXT context{};
  if (params.Context) {
    std::memcpy(&context, params.Context, kSavedContextSize);
  } else {
    context.Esp = params.StackPointer;
    context.Ebp = explicitFrame ? params.StackPointer : state.RaiseFrame;
    context.Eip = report.ExceptionAddress;
  }
  auto copy = std::make_shared<TThreadStackCopy>();
  if (copy->TakeOwn(context)) report.RaisingStack = std::move(copy);
}

// Fills the context's description and defaults from the raise and the thread's store.
void FillContext(TExceptionReportContext& context, const TThreadExceptionState* state) {
  DescribeException(context.Exception, context.ClassName, context.Message);
  context.ExceptionAddress = context.Exception.Address;
  if (context.Exception.IsLanguageRaise && context.ExceptionAddress) context.ExceptionAddress -= 5;
  TExceptNotifyParams& params = context.Params;
  if (!params.Context && state && state->Context.ContextFlags == kSavedContextFlags) params.Context = &state->Context;
  if (!params.ExceptionRecord && context.Exception.Record) params.ExceptionRecord = context.Exception.Record;
  if (!params.ExceptionRecord && state && state->ExceptionRecord.ExceptionCode && !context.Exception.IsLanguageRaise)
    params.ExceptionRecord = &state->ExceptionRecord;
  if (!params.StackTop) params.StackTop = reinterpret_cast<std::uint32_t>(GetStackTop());
  if (!params.StackPointer && state) params.StackPointer = state->SavedStackPointer;
}

// A dispatch from its raise to its report: what the report is made of, taken at the raise, and
// how its thread waits meanwhile.
struct TDispatch {
  TExceptionReportContext Report;
  CONTEXT RaiseContext{};
  EXCEPTION_RECORD RaiseRecord{};
  TThreadExceptionState* State = nullptr;
  const void* Object = nullptr;
  std::uint8_t Handled = 0;
  bool OfLatestRaise = false;
  bool MainThread = false;
  // The thread answers its windows while it waits; a quit request is kept for after the report.
  bool PumpAllowed = false;
  bool QuitSeen = false;
  WPARAM QuitCode = 0;
  // The dispatch of the same thread that waits lower on its stack.
  TDispatch* Below = nullptr;
};

// The dispatches of the thread that answers its windows while it waits for a turn (the main
// thread), newest first: a failure that ends the process meanwhile writes them before. Used by
// that thread, or by a thread that dispatches in its place while it waits for that one.
TDispatch* waitingDispatches = nullptr;
std::atomic<DWORD> waitingThread{0};

// Listed from its start until its turn came.
class TWaitingDispatch {
public:
  TWaitingDispatch(TDispatch& dispatch, bool answering) : dispatch_(answering ? &dispatch : nullptr) {
    if (!dispatch_) return;
    dispatch.Below = waitingDispatches;
    waitingDispatches = &dispatch;
    waitingThread = GetCurrentThreadId();
  }
  TWaitingDispatch(const TWaitingDispatch&) = delete;
  TWaitingDispatch& operator=(const TWaitingDispatch&) = delete;
  void TurnCame() {
    if (!dispatch_ || waitingDispatches != dispatch_) return;
    waitingDispatches = dispatch_->Below;
    if (!waitingDispatches) waitingThread = 0;
  }

private:
  TDispatch* dispatch_;
};

// The report of a dispatch whose turn has come, on a handler thread while the raising thread
// waits (and runs what the report hands it).
bool RunDispatch(TDispatch& dispatch) {
  TFacility& facility = Facility();
  TThreadExceptionState* state = dispatch.State;
  TExceptionReportContext& report = dispatch.Report;
  bool result = true;
  state->InDispatch = 1;
  if (!facility.Options || facility.Options->Active()) {
    if (!dispatch.Handled) {
      std::strncpy(state->LastHandledClass, report.ClassName.c_str(), kLastHandledClassSize - 1);
      state->LastHandledAddress = report.Exception.Address;
    }
    // The raising thread is the one that handles the exception: what other threads hand over
    // runs here, between the handler's steps.
    BeginExceptionHandling();
    // Run here: a leak report, and a failure while a library starts or stops in its entry point
    // (its units initialize or finalize under the loader's lock, where a handler thread could not
    // start).
    if (report.ClassName == "EMemoryLeak" || IsLoaderLockHeld()) {
      result = HandleExceptionCentral(report);
    } else {
      try {
        TExceptionThread thread(report);
        // Ahead of the program's busy threads: the raising thread, and the user, wait for it.
        SetThreadPriority(thread.Handle(), THREAD_PRIORITY_HIGHEST);
        thread.Resume();
        while (thread.Running) {
          if (dispatch.MainThread && dispatch.PumpAllowed) {
            if (dialogPainted) dispatch.PumpAllowed = PumpWhileWaiting(dispatch.QuitSeen, dispatch.QuitCode);
            else AnswerSentMessages();
          }
          RunHandedOverProcedure();
          Sleep(10);
        }
        // A thread's end waits for the loader lock, which threads busy loading libraries can hold
        // for long.
        if (dispatch.MainThread && dispatch.PumpAllowed) WaitAnsweringSentMessages(thread.Handle());
        thread.WaitFor();
        result = thread.HandlerResult;
      } catch (...) {
        // The handler thread could not be made: the report runs here.
        result = HandleExceptionCentral(report);
      }
    }
    EndExceptionHandling();
    // A boundary that catches it later takes this answer; a handled one's report comes after
    // the program's catch has done what it does, so nothing takes that answer.
    if (!dispatch.Handled) KeepDispatchedAnswer(state, dispatch.Object, dispatch.OfLatestRaise, result);
  }
  ClearExceptionState();
  state->InDispatch = 0;
  ReserveMemoryBlock();
  return result;
}

}  // namespace

void RegisterReportSide(TReportSide* side) { reportSide = side; }

bool IsTerminateRequested() { return terminateRequested; }

void HoldEndForDelivery() { ++deliveriesRunning; }

void EndOfDelivery() {
  --deliveriesRunning;
  if (terminateRequested) BeginRequestedEnd();
  EndWhenLast();
}

bool IsRestartRequested() { return terminateOperation == 2; }

void RunOnRaisingThread(const std::function<void()>& routine) {
  SyncWithExceptionThread([](void* data) { (*static_cast<const std::function<void()>*>(data))(); },
                          const_cast<std::function<void()>*>(&routine));
}

void SetDialogPainted(bool painted) { dialogPainted = painted; }

void DescribeSystemException(const EXCEPTION_RECORD& record, std::string& className, std::string& message) {
  const auto address = reinterpret_cast<std::uint32_t>(record.ExceptionAddress);
  switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: {
      className = "EAccessViolation";
      const bool write = record.NumberParameters >= 2 && record.ExceptionInformation[0] == 1;
      const auto target = record.NumberParameters >= 2 ? static_cast<std::uint32_t>(record.ExceptionInformation[1]) : 0;
      message = "Access violation at address " + Hex8(address) + " in module '" + ModuleNameOf(address) + "'. " +
                (write ? "Write" : "Read") + " of address " + Hex8(target);
      return;
    }
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      className = "EDivByZero";
      message = "Division by zero";
      return;
    case EXCEPTION_INT_OVERFLOW:
      className = "EIntOverflow";
      message = "Integer overflow";
      return;
    case EXCEPTION_PRIV_INSTRUCTION:
      className = "EPrivilege";
      message = "Privileged instruction";
      return;
    case EXCEPTION_STACK_OVERFLOW:
      className = "EStackOverflow";
      message = "Stack overflow";
      return;
    case kAbnormalTerminationCode:
      className = "EExternalException";
      message = "Abnormal program termination";
      return;
    default:
      className = "EExternalException";
      message = "External exception " + Hex8(record.ExceptionCode);
  }
}

void DescribeException(const TRaisedException& raised, std::string& className, std::string& message) {
  className.clear();
  message.clear();
  if (raised.Object && raised.Type) {
    if (const auto* e = AsBase<Exception>(raised.Object, raised.Type)) {
      // Another module's classes are registered in that module, not here.
      className = IsOwnClass(*raised.Type) ? e->ClassName() : ClassNameOf(*raised.Type);
      message = e->Message();
      return;
    }
    className = ClassNameOf(*raised.Type);
    if (const std::exception* e = AsBase<std::exception>(raised.Object, raised.Type)) message = e->what();
    return;
  }
  if (raised.Record) DescribeSystemException(*raised.Record, className, message);
}

void NotifyRaise(const TRaisedException& raised, bool checkHandlers) {
  TThreadExceptionState* state = CurrentThreadState();
  if (!state || state->InRaiseNotify) return;
  state->InRaiseNotify = 1;
  const DWORD lastError = GetLastError();
  TFacility& facility = Facility();
  if (facility.Enabled && raised.Object && raised.Type && !state->InHandler && !state->InDispatch &&
      !IsThreadExcluded(GetCurrentThreadId())) {
    // The search starts at the raising frame: the throw's return address, or for a converted
    // fault the return address the conversion made (one past the faulting instruction).
    const std::uintptr_t from = raised.IsLanguageRaise ? raised.Address : raised.Address + 1;
    const std::uintptr_t frame = raised.IsLanguageRaise ? state->RaiseFrame : state->Context.Ebp;
    const auto classId = reinterpret_cast<std::uintptr_t>(raised.Type) | (checkHandlers ? 0 : 1);
    THandlerCache::TEntry answer{};
    if (!facility.HandlerCache.Find(from, classId, frame, answer)) {
      std::uint8_t endKind = kEndKindNone;
      answer = {from, classId, frame, 0, 0, 0};
      answer.result =
          IsExceptionHandled(const_cast<void*>(raised.Object), *raised.Type, from, !checkHandlers, endKind) ? 1 : 0;
      facility.HandlerCache.Add(answer);
    }
    // Nothing of the program catches it, or only a boundary catch-all does: reported now,
    // while the raising frames are still on the stack.
    if (!answer.result)
      DispatchException(raised, 0, kKindNotCaught, FacilityModule(), kDisplayAutomatic, nullptr, 0, 0);
  }
  SetLastError(lastError);
  state->InRaiseNotify = 0;
}

bool DispatchException(const TRaisedException& raised, std::uint8_t handled, std::uint8_t kind, HMODULE module,
                       std::uint8_t displayMode, const CONTEXT* context, std::uint32_t stackPointer,
                       std::uint32_t stackTop, DWORD threadId, std::shared_ptr<TVidedoStackList> stackList,
                       const std::function<void()>& answerSender) {
  TFacility& facility = Facility();
  if (!facility.Installed || IsObjectOfClass(raised, "EAbort")) return true;
  TThreadExceptionState* state = CurrentThreadState();
  // Taken now: what the thread raises while the report is made (a message answered meanwhile, an
  // event routine run on this thread) is no raise of this object.
  const bool ofLatestRaise = state && raised.Object && raised.Object == state->RaisedObject;
  // The main module's facility reports this module's failures of the calling thread; reports of
  // caught exceptions and of leaks stay here.
  if (!handled && !threadId && !stackList) {
    bool forwarded = true;
    if (ForwardToMainModule(raised, displayMode, context, forwarded)) {
      KeepDispatchedAnswer(state, raised.Object, ofLatestRaise, forwarded);
      return forwarded;
    }
  }
  // A raise on a thread that runs the handler, or nested in a dispatch of the same thread,
  // would wait for itself.
  if (!state || state->InHandler || state->InDispatch) return false;
  ReleaseMemoryBlock();
  const std::uint16_t behaviour =
      facility.Options ? facility.Options->Get(&TVidedoOptionsData::BehaviourSwitches) : std::uint16_t{0};
  const bool stackOverflow = IsObjectOfClass(raised, "EStackOverflow") ||
                             (raised.Record && raised.Record->ExceptionCode == EXCEPTION_STACK_OVERFLOW);
  TDispatch dispatch;
  dispatch.State = state;
  dispatch.Object = raised.Object;
  dispatch.Handled = handled;
  dispatch.OfLatestRaise = ofLatestRaise;
  dispatch.PumpAllowed = !stackOverflow && !((behaviour & kSuspendLibraryThreads) && !(behaviour & kExceptMainThread));
  dispatch.MainThread = GetCurrentThreadId() == facility.MainThreadID;
  // Taken from the thread's store and its stack now, at the raise: the messages answered while
  // the report waits for its turn may raise and handle failures of their own, which overwrite the
  // store and the stack below the raising frames.
  TExceptionReportContext& report = dispatch.Report;
  report.Exception = raised;
  report.Kind = kind;
  report.Module = module;
  report.DisplayMode = displayMode;
  report.Params.Handled = handled;
  report.Params.Context = context;
  report.Params.StackPointer = stackPointer;
  report.Params.StackTop = stackTop;
  report.Params.StackList = std::move(stackList);
  report.Params.ThreadID = threadId                                 ? threadId
                           : GetCurrentThreadId() == freezeThreadId ? facility.MainThreadID
                                                                    : GetCurrentThreadId();
  FocusedControl(report.Params.ControlClass, report.Params.ControlText);
  FillContext(report, state);
  if (report.Params.Context) {
    std::memcpy(&dispatch.RaiseContext, report.Params.Context, kSavedContextSize);
    report.Params.Context = &dispatch.RaiseContext;
  }
  if (report.Params.ExceptionRecord) {
    dispatch.RaiseRecord = *report.Params.ExceptionRecord;
    report.Params.ExceptionRecord = &dispatch.RaiseRecord;
  }
  if (raised.Stack) report.RaisingStack = raised.Stack;
  else if (!threadId && !handled) TakeRaisingStack(report, *state, stackPointer != 0);
  bool result = true;
  {
    // Other threads' reports may run first: the main thread answers its windows until its turn.
    std::function<void()> answerMessages;
    if (dispatch.MainThread && dispatch.PumpAllowed)
      answerMessages = [&dispatch] {
        if (dispatch.PumpAllowed) dispatch.PumpAllowed = PumpWhileWaiting(dispatch.QuitSeen, dispatch.QuitCode);
      };
    // A failure of the messages the main thread answers while it waits is not nested in this
    // dispatch: it is reported in this dispatch's turn, ahead of it.
    TWaitingDispatch waiting(dispatch, static_cast<bool>(answerMessages));
    // A failure inside a message another thread sent, that waits for a turn another thread holds:
    // the sender may be the thread whose report holds it (an event routine run on it), so it gets
    // its answer before the wait. A failure that need not wait leaves it the handler's own answer.
    const std::function<void()> replyToSender = [] {
      if (InSendMessage()) ReplyMessage(0);
    };
    const TDispatchTurn turn(facility.DispatchLock, answerMessages, answerSender ? answerSender : replyToSender,
                             threadId);
    waiting.TurnCame();
    // The facility stopped before this dispatch took a turn; or it stopped in a library's entry
    // point, where the reports that waited could not be made, while this one waited. What it
    // would use is gone: the program's own handling is left to run.
    if (turn.Refused() || !facility.Installed) {
      OutputDebugStringA("A failure came while the crash facility stopped: it is not reported");
    } else {
      result = RunDispatch(dispatch);
    }
  }
  EndWhenLast();
  if (dispatch.QuitSeen) PostQuitMessage(static_cast<int>(dispatch.QuitCode));
  return result;
}

void WithdrawReportSide(TReportSide* side) {
  if (!side || reportSide != side) return;
  TFacility& facility = Facility();
  // A library that stops in its entry point cannot wait for the reports: they need the loader's
  // lock it holds.
  if (facility.Installed && !IsInLibraryEntryPoint()) {
    bool withdrawn = false;
    {
      // Queued behind every report that holds a place, which is made with this side. The main
      // thread answers what those reports send it meanwhile.
      const bool main = GetCurrentThreadId() == facility.MainThreadID;
      const TDispatchTurn turn(facility.DispatchLock,
                               main ? std::function<void()>(&AnswerSentMessages) : std::function<void()>());
      if (!turn.Refused()) {
        reportSide.compare_exchange_strong(side, nullptr);
        withdrawn = true;
      }
    }
    if (withdrawn) {
      EndWhenLast();
      return;
    }
    // No turn is handed out any more (the facility stops, or the process ends): once the queue is
    // empty it stays so.
    MakeQueuedReports();
  }
  TLockGuard lock(facility.DispatchLock);
  reportSide.compare_exchange_strong(side, nullptr);
}

void MakeQueuedReports() {
  // A library that stops in its entry point holds the loader's lock, without which the reports
  // that wait cannot be made; a thread in a dispatch would wait for itself.
  if (!IsInLibraryEntryPoint() && !Facility().DispatchLock.HeldByCurrentThread())
    WaitForServedTurns(&AnswerSentMessages);
}

void StopDispatches() {
  CloseDispatchTurns();
  MakeQueuedReports();
}

void WriteWaitingReports(DWORD threadId) {
  TFacility& facility = Facility();
  if (!facility.Installed) return;
  // The newest would have gone first.
  if (waitingThread == threadId) {
    while (TDispatch* dispatch = waitingDispatches) {
      waitingDispatches = dispatch->Below;
      const TDispatchTurn turn(facility.DispatchLock, {}, {}, threadId);
      RunDispatch(*dispatch);
    }
  }
  // Also the turn of a report side's withdrawal that waited answering messages.
  GiveUpAnsweringTurn(threadId);
}

void WriteReportsBeforeEnd() {
  TFacility& facility = Facility();
  if (!facility.Installed || facility.DispatchLock.HeldByCurrentThread()) return;
  WriteWaitingReports(GetCurrentThreadId());
  WaitForServedTurns(&AnswerSentMessages);
  EndWhenLast();
}

bool ExceptionManager(const TRaisedException& raised, std::uint8_t displayMode, HMODULE module) {
  TFacility& facility = Facility();
  if (bool forwarded = true; ForwardToMainModule(raised, displayMode, nullptr, forwarded)) return forwarded;
  if (!facility.Enabled || IsThreadExcluded(GetCurrentThreadId())) return true;
  TThreadExceptionState* state = CurrentThreadState();
  // Reported already, at its raise: the boundary reuses that report.
  if (bool reported = true; TakeDispatchedAnswer(raised.Object, reported)) return reported;
  TRaisedException exception = raised;
  if (!exception.Object && !exception.Record) {
    exception = LastRaised();
    if (!exception.Type) return true;
  }
  // A raise that another module's facility hands over while it is still on the stack (the raise
  // itself handed over just before) is walked from its raise. At a boundary of this module the
  // raising frames are gone: the stack copied at the raise stands for them, else the stack is
  // walked from here.
  auto from = reinterpret_cast<std::uint32_t>(__builtin_frame_address(0));
  if (module != FacilityModule() && state && exception.Object &&
      state->RaiseInfo[1] == reinterpret_cast<std::uint32_t>(exception.Object) && state->SavedStackPointer > from)
    from = state->SavedStackPointer;
  else if (!exception.Stack)
    exception.Stack = RaiseStackOf(exception);
  return DispatchException(exception, 0, kKindNotCaught, module, displayMode, nullptr, from, 0);
}

extern "C" {
const char* _BugReport = "";

BOOL __stdcall ExceptionManager(const void* object, std::uint32_t address, std::uint8_t displayMode, HMODULE module) {
  try {
    TRaisedException raised;
    raised.Type = object ? ObjectClass(object) : nullptr;
    // Not a valid object: the last raised one stands for it.
    raised.Object = raised.Type ? object : nullptr;
    raised.Address = raised.Type ? address : 0;
    if (raised.Object) {
      const HMODULE holder = ModuleOfAddress(address);
      const auto lastLanguageRaise =
          holder ? reinterpret_cast<decltype(&DazideRud_LastDelphiException)>(
                       reinterpret_cast<void*>(GetProcAddress(holder, "DazideRud_LastDelphiException")))
                 : nullptr;
      raised.IsLanguageRaise = lastLanguageRaise && lastLanguageRaise();
    }
    return ExceptionManager(raised, displayMode, module) ? TRUE : FALSE;
  } catch (...) {
    // The caller's own handling runs.
    return TRUE;
  }
}
}

bool IsAutoCrashDue(const std::vector<TDateTime>& times, std::int32_t count, std::int32_t windowMinutes) {
  if (count < 1 || static_cast<std::int32_t>(times.size()) != count) return false;
  return times.back() - times.front() <= windowMinutes / 1440.0;
}

void CheckAutoCrash() {
  const TVidedoModuleOptionsEx* options = CurrentOptions();
  if (!options || IsHostedInIDE()) return;
  const TVidedoOptionsData data = options->Snapshot();
  if (data.AutoCrashAction != 0 && IsAutoCrashDue(crashTimes, data.AutoCrashCount, data.AutoCrashWindowMinutes))
    SetTerminateOperation(data.AutoCrashAction);
}

bool SetTerminateOperation(std::uint8_t operation) {
  TFacility& facility = Facility();
  if (!facility.Installed) return false;
  terminateOperation = operation;
  terminateRequested = true;
  if (TVidedoModuleOptionsEx* options = CurrentOptions())
    options->Set(&TVidedoOptionsData::TerminateButtonAction, operation);
  return true;
}

void ClearExceptionState() {
  if (TThreadExceptionState* state = ExistingThreadState()) {
    state->SavedStackPointer = 0;
    state->Context.ContextFlags = 0;
    std::memset(&state->ExceptionRecord, 0, sizeof state->ExceptionRecord);
  }
}

void NoteRaisedObject(const void* object) {
  if (TThreadExceptionState* state = CurrentThreadState()) {
    state->RaisedObject = object;
    // Raised again (rethrown, or a new object where a freed one was): a new failure.
    if (state->DispatchedObject == object) state->DispatchedObject = nullptr;
  }
}

bool TakeDispatchedAnswer(const void* object, bool& result) {
  TThreadExceptionState* state = ExistingThreadState();
  if (!state || !object || state->DispatchedObject != object) return false;
  state->DispatchedObject = nullptr;
  result = state->DispatchedResult;
  return true;
}

std::uint32_t ExceptionCount() { return exceptionCount; }

void SetSectionMarker(int marker) { sectionMarker = marker; }
const std::string& LastExceptionMessage() { return lastExceptionMessage; }
void SetFreezeThreadId(DWORD threadId) { freezeThreadId = threadId; }

void EExceptionManagerInit() {
  exceptionCount = 0;
  dialogPainted = false;
  terminateRequested = false;
  terminateOperation = 0;
  endUnderWay = false;
  endCarriedOut = false;
  deliveriesRunning = 0;
  ReserveMemoryBlock();
  SetAfterSyncProcedure(&RefreshAfterSync);
}

void EExceptionManagerDone() {
  SetAfterSyncProcedure(nullptr);
  RegisterReportSide(nullptr);
  ReleaseMemoryBlock();
}
