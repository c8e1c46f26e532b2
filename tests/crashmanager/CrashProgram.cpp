// A program linking the crash facility that fails in one known way, chosen by its first
// argument. A recording stand-in of the report side writes each handler step it receives, with
// the exception's data, to the file named by the second argument; check_crash_table.py holds
// the lines and the exit code against the row's expectation and the frames against addr2line.
// Lines marked "FAULT:" in comments are where a row expects its raising frame.
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "crash/capture/handler/ECrashFacility.h"
#include "crash/capture/handler/EDispatchTurn.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EFreeze.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/base/EStackFlags.h"
#include "crash/capture/base/EStackList.h"
#include "crash/capture/snapshot/EThreadsList.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Exception.h"
#include "rtl/Thread.h"
#include "tests/support/CodePatch.h"
#include "tests/support/HandledReports.h"
#include "ui/Application.h"
#include "ui/GuiLayer.h"

RTL_DECLARE_EXCEPTION(ECrashTest, Exception);
RTL_REGISTER_EXCEPTION(ECrashTest, Exception);

namespace {

FILE* records = nullptr;
std::string scenario;
// The window whose procedure fails on WM_USER.
HWND clickWindow = nullptr;

// Whether the thread still runs (the raising thread waits for its report).
bool ThreadRuns(DWORD threadId) {
  const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, threadId);
  if (!thread) return false;
  const bool runs = WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
  CloseHandle(thread);
  return runs;
}

void Record(const char* step, const TExceptionReportContext& context) {
  std::fprintf(records,
               "step=%s\tkind=%u\tclass=%s\tmessage=%s\taddress=%08X\tthread=%u\tmain=%d\thandled=%u\tdisplay=%u"
               "\tstack=%d\tcontext=%d\tthreads=%d\tid=%s\truns=%d\n",
               step, context.Kind, context.ClassName.c_str(), context.Message.c_str(), context.ExceptionAddress,
               context.Params.ThreadID, context.Params.ThreadID == Facility().MainThreadID, context.Params.Handled,
               context.DisplayMode, context.Params.StackPointer != 0, context.Params.Context != nullptr,
               context.ThreadsSnapshot ? context.ThreadsSnapshot->Count() : -1, context.ExceptionID.c_str(),
               ThreadRuns(context.Params.ThreadID));
  std::fflush(records);
}

// The walked call stack: the faulting thread's addresses, and the thread of each group.
void RecordCallStack(const TExceptionReportContext& context) {
  std::string frames, groups;
  if (const TVidedoStackList* stack = context.CallStack.get()) {
    for (int i = 0; i < stack->Count(); ++i) {
      const TVidedoStackEntry& entry = stack->EntryAt(i);
      char text[16];
      // Walked threads only: the stack a thread's creator had follows as a group of its own.
      if ((entry.ThreadKind & kStackGroupStart) && (entry.ThreadKind & kStackThreadRunning)) {
        std::snprintf(text, sizeof text, "%s%d", groups.empty() ? "" : ",", entry.ThreadId);
        groups += text;
      }
      if ((entry.ThreadKind & kStackExceptionThread) && entry.Kind != kEntryHidden) {
        std::snprintf(text, sizeof text, "%s%08X", frames.empty() ? "" : ",", static_cast<unsigned>(entry.Address));
        frames += text;
      }
    }
  }
  std::fprintf(records, "stack=%s\tgroups=%s\n", frames.c_str(), groups.c_str());
  std::fflush(records);
}

void Note(const char* text) {
  std::fprintf(records, "note=%s\n", text);
  std::fflush(records);
}

__attribute__((noinline)) void SecondFault();

constexpr DWORD kFreezeTimeoutMs = 1000;
// The longest a main window may take to answer while failures are reported.
constexpr DWORD kAnswerLimitMs = 1000;
// Report dialogs shown so far.
std::atomic<int> dialogsShown{0};
// Rounds of the hanging main thread's sleep loop.
std::atomic<int> hangRounds{0};
// The main window has closed and the program's shut-down has begun.
std::atomic<bool> shutDownBegun{false};

// A freeze report runs while the main thread runs on: it was held only to copy its stack.
void NoteMainThreadRuns() {
  const int before = hangRounds;
  const DWORD limit = GetTickCount() + 5000;
  while (hangRounds == before && GetTickCount() < limit) Sleep(10);
  if (hangRounds != before) Note("main thread runs during the report");
}

// Whose options the handler chose for the failure: their module, and the log file they name.
void NoteOptionsInForce() {
  const TVidedoModuleOptionsEx* options = CurrentOptions();
  std::string log;
  if (!options || !options->GetLogFileName("", log)) return;
  Note(("options of " + options->ModuleName()).c_str());
  Note(("log " + log.substr(log.find_last_of('\\') + 1)).c_str());
}

// Until that many dispatches hold a turn, or 20 s went by.
void WaitForQueue(std::uint32_t count) {
  const DWORD limit = GetTickCount() + 20000;
  while (DispatchesInQueue() < count && GetTickCount() < limit) Sleep(10);
}

class TRecordingReportSide : public TReportSide {
public:
  // By class name alone: the real matching is the report side's.
  int FindExceptionFilter(const TExceptionReportContext& context,
                          const std::vector<TVidedoExceptionFilter>& filters) override {
    for (std::size_t i = 0; i < filters.size(); ++i)
      if (filters[i].Active && filters[i].ExceptionClassName == context.ClassName) return static_cast<int>(i);
    return -1;
  }
  void BuildBugReport(TExceptionReportContext& context) override {
    Record("BuildBugReport", context);
    RecordCallStack(context);
    if (scenario == "second_fault") SecondFault();
    if (scenario == "freeze") NoteMainThreadRuns();
    if (scenario == "raise_on_handler") {
      // A failure reported from the handler's own thread returns at once.
      TRaisedException nested;
      static const ECrashTest error("nested");
      nested.Object = &error;
      nested.Type = &typeid(error);
      const bool result = ExceptionManager(nested, kDisplayAutomatic, GetModuleHandleA(nullptr));
      Note(result ? "nested=true" : "nested=false");
    }
  }
  void NotifyEvents(TExceptionReportContext& context) override { Record("NotifyEvents", context); }
  void TakeScreenshot(TExceptionReportContext& context) override { Record("TakeScreenshot", context); }
  void ShowDialog(TExceptionReportContext& context) override {
    Record("ShowDialog", context);
    // The user reads the dialog for longer than the freeze time-out, while the main thread waits.
    if (scenario == "freeze_in_dialog") Sleep(3 * kFreezeTimeoutMs);
    Note(("dialog type " + std::to_string(context.DialogType)).c_str());
    if (scenario.rfind("library_", 0) == 0) NoteOptionsInForce();
    // Each of the failures' dialogs is read for longer than the main window may take to answer,
    // painted as a real one is, so that a main thread waiting for its own report answers meanwhile.
    if (scenario.rfind("simultaneous", 0) == 0 || scenario == "main_fails_waiting" || scenario == "shutdown_queued" ||
        scenario == "system_fault_waiting" || scenario == "shutdown_window_closed" ||
        scenario == "overflow_waiting") {
      SetDialogPainted(true);
      ++dialogsShown;
      // The stop comes while the second worker's report waits for its turn.
      if (scenario == "shutdown_queued") WaitForQueue(2);
      // The user answers once the main window has closed.
      while (scenario == "shutdown_window_closed" && !shutDownBegun) Sleep(10);
      Sleep(3 * kAnswerLimitMs / 2);
      SetDialogPainted(false);
    }
    // The user chooses to end the program, as the dialog's terminate button does, while a second
    // failure waits for its turn.
    if (scenario == "terminate_queued" || scenario == "restart_queued") {
      ++dialogsShown;
      WaitForQueue(2);
      SetTerminateOperation(scenario == "restart_queued" ? 2 : 1);
    }
    // The worker's dialog is up while the main thread fails and waits for its turn; then an
    // event routine the dialog runs on the worker sends the main window a message, which fails.
    if (scenario == "sent_message_fails_waiting" && context.Params.ThreadID != Facility().MainThreadID) {
      SetDialogPainted(true);
      ++dialogsShown;
      Sleep(kAnswerLimitMs);
      RunOnRaisingThread([] { SendMessageA(clickWindow, WM_USER, 0, 0); });
      SetDialogPainted(false);
    }
    // An event routine run on the raising thread throws and catches an exception of its own.
    if (scenario == "thread_throw_caught_meanwhile")
      RunOnRaisingThread([] {
        try {
          throw ECrashTest("caught at once");
        } catch (const ECrashTest&) {
        }
      });
    // An event routine run on the raising thread shows an exception itself.
    if (scenario == "show_exception_in_routine" && context.Params.ThreadID == Facility().MainThreadID)
      RunOnRaisingThread([] { Application->ShowException(ECrashTest("shown by the program")); });
    // An event routine of the program that the dialog runs on the raising thread fails in its
    // turn: while it is pending, the failure is the program's own handling's.
    if (scenario == "event_routine_fails" && context.Params.ThreadID == Facility().MainThreadID)
      RunOnRaisingThread([] { SendMessageA(clickWindow, WM_USER, 0, 0); });
    // The user leaves the dialog's send choice on, or clears it.
    context.SendRequested = scenario == "send_chosen";
    // As the real dialogs: only a dialog that was shown can be closed, and a kind without one
    // leaves its type for the handler to ask again.
    if (context.DialogType >= 1 && context.DialogType <= 3) context.DialogType = 0;
  }
  void WriteLog(TExceptionReportContext& context) override { Record("WriteLog", context); }
  void Send(TExceptionReportContext& context) override { Record("Send", context); }
};

__attribute__((noinline)) int ReadNull(volatile int* pointer) {
  return *pointer;  // FAULT: av_read
}

__attribute__((noinline)) void WriteNull(volatile int* pointer) {
  *pointer = 1;  // FAULT: av_write
}

// In the C run-time, a system library: not turned into an exception.
__attribute__((noinline)) std::size_t LengthOf(const char* text) { return std::strlen(text); }

__attribute__((noinline)) int Divide(int divisor) {
  volatile int value = divisor;
  return 100 / value;  // FAULT: div_zero
}

__attribute__((noinline)) void ThrowOwn() {
  throw ECrashTest("own exception");  // FAULT: throw_exception
}

__attribute__((noinline)) void ThrowStandard() {
  throw std::runtime_error("standard exception");  // FAULT: throw_runtime
}

__attribute__((noinline)) void SecondFault() {
  *static_cast<volatile int*>(nullptr) = 2;  // FAULT: second_fault_inner
}

// Ends only when the stack does.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char block[512];
  block[0] = static_cast<char>(depth);
  return depth < 0 ? 0 : Recurse(depth + 1) + block[0];
}

class TFailingThread : public TThread {
protected:
  void Execute() override {
    throw ECrashTest("thread exception");  // FAULT: thread_throw
  }
};

unsigned __stdcall RuntimeThread(void*) {
  ReadNull(nullptr);
  return 0;
}

// A window procedure of ours, with the boundary the GUI layer owes the facility.
LRESULT CALLBACK ClickWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A fault in a system library, which no catch of ours sees.
  if (message == WM_USER + 1) {
    const char* volatile text = nullptr;
    return static_cast<LRESULT>(LengthOf(text));
  }
  if (message == WM_USER + 2) return Recurse(0);
  // A handler that catches its own exception and answers as usual.
  if (message == WM_USER + 3) {
    try {
      throw ECrashTest("caught in a sent message");  // FAULT: sent_message_caught
    } catch (const ECrashTest&) {
    }
    return 7;
  }
  if (message == WM_USER) {
    try {
      throw ECrashTest("click handler");  // FAULT: click_handler
    } catch (...) {
      Application->HandleException(nullptr, std::current_exception());
    }
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A window of the main thread whose procedure fails on WM_USER.
HWND CreateClickWindow(DWORD style) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ClickWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "CrashClick";
  RegisterClassA(&wc);
  return CreateWindowA("CrashClick", "", style, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
}

int RunClick() {
  TGuiLayer gui;
  const HWND window = CreateClickWindow(WS_POPUP);
  clickWindow = window;
  // The program's own handling of what the facility leaves to it.
  Application->OnException = [](TComponent*, const Exception& e) { Note(("own handling: " + e.Message()).c_str()); };
  PostMessageA(window, WM_USER, 0, 0);
  PostMessageA(window, WM_CLOSE, 0, 0);
  MSG message;
  while (IsWindow(window) && GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  Note("survived");
  return 0;
}

// Threads that keep the loader, the window-creation and the heap locks busy while a fault is
// handled: the handler must neither hang on them nor leave any of them suspended.
std::atomic<bool> busyStop{false};
std::atomic<int> busyRounds[3];

DWORD WINAPI BusyLoader(LPVOID) {
  while (!busyStop) {
    if (HMODULE module = LoadLibraryA("riched20.dll")) FreeLibrary(module);
    ++busyRounds[0];
  }
  return 0;
}

DWORD WINAPI BusyWindows(LPVOID) {
  while (!busyStop) {
    if (HWND window = CreateWindowA("STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr))
      DestroyWindow(window);
    ++busyRounds[1];
  }
  return 0;
}

DWORD WINAPI BusyHeap(LPVOID) {
  while (!busyStop) {
    HeapFree(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 4096));
    ++busyRounds[2];
  }
  return 0;
}

// Starts the busy threads and returns once each is busy in its lock.
void StartBusyThreads(HANDLE (&threads)[3]) {
  LPTHREAD_START_ROUTINE routines[3] = {&BusyLoader, &BusyWindows, &BusyHeap};
  for (int i = 0; i < 3; ++i) threads[i] = CreateThread(nullptr, 0, routines[i], nullptr, 0, nullptr);
  for (auto& rounds : busyRounds)
    while (rounds < 10) Sleep(1);
}

// Every busy thread still makes progress after the handler ran and none is held: none was left
// suspended.
void StopBusyThreads(HANDLE (&threads)[3]) {
  int before[3];
  bool held = false;
  for (int i = 0; i < 3; ++i) {
    before[i] = busyRounds[i];
    const DWORD count = SuspendThread(threads[i]);
    ResumeThread(threads[i]);
    held |= count != 0;
  }
  const DWORD limit = GetTickCount() + 10000;
  for (int i = 0; i < 3; ++i)
    while (busyRounds[i] < before[i] + 10 && !held) {
      held = GetTickCount() > limit;
      Sleep(1);
    }
  busyStop = true;
  WaitForMultipleObjects(3, threads, TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  Note(held ? "a thread was left suspended" : "all threads went on");
}

int RunBusyThreads() {
  HANDLE threads[3];
  StartBusyThreads(threads);
  try {
    ReadNull(nullptr);
  } catch (const EAccessViolation&) {
  }
  StopBusyThreads(threads);
  return 0;
}

// Two idle threads, one of the run-time's thread class and one started plainly, while the main
// thread's window procedure fails: the call-stack switches of the scenario choose whose stacks
// the report shows.
class TIdleThread : public TThread {
public:
  explicit TIdleThread(HANDLE stop) : stop_(stop) {}

protected:
  void Execute() override { WaitForSingleObject(stop_, INFINITE); }

private:
  HANDLE stop_;
};

DWORD WINAPI IdlePlainThread(LPVOID stop) { return WaitForSingleObject(static_cast<HANDLE>(stop), INFINITE); }

int RunThreadKinds(std::uint8_t callStackSwitches) {
  Facility().Options->Set(&TVidedoOptionsData::CallStackSwitches, callStackSwitches);
  const HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto* library = new TIdleThread(stop);
  library->Resume();
  DWORD plainId = 0;
  const HANDLE plain = CreateThread(nullptr, 0, &IdlePlainThread, stop, 0, &plainId);
  Note(("library thread=" + std::to_string(library->ThreadID())).c_str());
  Note(("system thread=" + std::to_string(plainId)).c_str());
  const int result = RunClick();
  SetEvent(stop);
  library->WaitFor();
  delete library;
  WaitForSingleObject(plain, INFINITE);
  CloseHandle(plain);
  CloseHandle(stop);
  return result;
}

// Freeze detection, watching a visible window of the main thread; the window counts the freeze
// thread's probes, and notes a probe that came after the pause the freeze thread makes only once
// a probe was answered.
std::atomic<int> probes{0};
std::atomic<bool> probeAnswered{false};
std::atomic<DWORD> lastProbe{0};

LRESULT CALLBACK ProbedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NULL) {
    const DWORD now = GetTickCount();
    if (probes++ > 0 && now - lastProbe >= 250) probeAnswered = true;
    lastProbe = now;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void WatchForFreezes() {
  Facility().Options->Set(&TVidedoOptionsData::FreezeTimeoutSeconds,
                          static_cast<std::int32_t>(kFreezeTimeoutMs / 1000));
  Facility().Options->SetFreezeCheck(true);
}

HWND WatchedMainWindow() {
  WatchForFreezes();
  WNDCLASSA wc{};
  wc.lpfnWndProc = ProbedWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "CrashWatched";
  RegisterClassA(&wc);
  return CreateWindowA("CrashWatched", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, wc.hInstance,
                       nullptr);
}

// Answers the window's messages until the condition holds.
template <typename Condition>
void PumpUntil(Condition condition) {
  MSG message;
  while (!condition()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
}

// Hangs until the freeze reports reached the count; then, the first time, for three more
// time-outs, in which the same hang must not be reported again.
__attribute__((noinline)) void HangInSleep(std::uint32_t reports, DWORD linger) {
  const DWORD limit = GetTickCount() + 30000;
  while (ExceptionCount() < reports && GetTickCount() < limit) {
    Sleep(20);
    ++hangRounds;
  }
  Sleep(linger);
}

int RunFreeze() {
  const HWND window = WatchedMainWindow();
  HangInSleep(1, 3 * kFreezeTimeoutMs);
  Note("first hang over");
  // Answered once: the next hang is a new one.
  PumpUntil([] { return probeAnswered.load(); });
  Note("answered");
  HangInSleep(2, 0);
  DestroyWindow(window);
  return 0;
}

int RunFreezeAnswers() {
  const HWND window = WatchedMainWindow();
  // Three time-outs' worth of probes, each answered.
  PumpUntil([] { return probes >= 10; });
  Note("answered");
  DestroyWindow(window);
  return 0;
}

int RunFreezeWithoutWindow() {
  WatchForFreezes();
  if (FreezeThreadRunning()) Note("watching");
  Sleep(3 * kFreezeTimeoutMs);
  TVidedoModuleOptionsEx& options = *Facility().Options;
  options.SetActive(false);
  if (!FreezeThreadRunning()) Note("stopped watching");
  options.SetActive(true);
  if (FreezeThreadRunning()) Note("watching again");
  return 0;
}

// Threads of the program failing within a millisecond of each other, as threads started from
// outside at an address where nothing is mapped do: made suspended, then let go one right after
// the other; with the main thread's own failure queued behind the first report, or not. Each
// report's dialog is read for longer than the main window may take to answer, while a thread of
// the program times the window's answers.
const auto kNowhere = reinterpret_cast<LPTHREAD_START_ROUTINE>(0x10);
std::atomic<bool> watchStop{false};
std::atomic<DWORD> longestAnswer{0};
std::atomic<bool> unanswered{false};

DWORD WINAPI WatchAnswers(LPVOID parameter) {
  const HWND window = static_cast<HWND>(parameter);
  while (!watchStop) {
    const DWORD sent = GetTickCount();
    DWORD_PTR ignored = 0;
    // Under Wine a send now and then fails at once with no wait at all; only one that waited out
    // its time is a window that did not answer.
    const bool done = SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 10 * kAnswerLimitMs, &ignored);
    const DWORD took = GetTickCount() - sent;
    if (!done && took >= kAnswerLimitMs) unanswered = true;
    longestAnswer = std::max<DWORD>(longestAnswer, took);
    Sleep(10);
  }
  return 0;
}

// The program's message loop, until every handle is signalled (true) or the time is up.
bool PumpWhileWaitingFor(int count, const HANDLE* handles, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  MSG message;
  while (WaitForMultipleObjects(count, handles, TRUE, 0) == WAIT_TIMEOUT) {
    if (GetTickCount() - start >= timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
  return true;
}

int RunSimultaneousFaults(int count, bool busy, bool mainFails) {
  TGuiLayer gui;
  const HWND window = CreateClickWindow(WS_POPUP | WS_VISIBLE);
  HANDLE busyThreads[3];
  if (busy) StartBusyThreads(busyThreads);
  const HANDLE watcher = CreateThread(nullptr, 0, &WatchAnswers, window, 0, nullptr);
  const int others = mainFails ? count - 1 : count;
  HANDLE failing[6];
  for (int i = 0; i < others; ++i) {
    DWORD id = 0;
    failing[i] = CreateRemoteThread(GetCurrentProcess(), nullptr, 0, kNowhere, nullptr, CREATE_SUSPENDED, &id);
    Note(("fault thread=" + std::to_string(id)).c_str());
  }
  for (int i = 0; i < others; ++i) ResumeThread(failing[i]);
  if (mainFails) {
    Note(("fault thread=" + std::to_string(GetCurrentThreadId())).c_str());
    PumpUntil([] { return dialogsShown > 0; });
    SendMessageA(window, WM_USER, 0, 0);
  }
  // A report short of the count then says why.
  if (!PumpWhileWaitingFor(others, failing, 60000)) Note("the wait for the failing threads ran out");
  watchStop = true;
  PumpWhileWaitingFor(1, &watcher, 60000);
  CloseHandle(watcher);
  for (int i = 0; i < others; ++i) CloseHandle(failing[i]);
  if (busy) StopBusyThreads(busyThreads);
  const std::string answered = longestAnswer < kAnswerLimitMs && !unanswered
                                   ? std::string("window answered within a second")
                                   : "window took " + std::to_string(longestAnswer) + " ms to answer";
  Note(answered.c_str());
  DestroyWindow(window);
  return 0;
}

// Two workers fail; the facility stops while the first one's report is up and the second one's
// waits for its turn. The stop makes the second's report too before it frees anything.
HANDLE queuedWorkers[2];

// Until the first worker's report is up and the second one's waits for its turn.
void FailInTwoWorkers() {
  for (HANDLE& worker : queuedWorkers) {
    DWORD id = 0;
    worker = CreateRemoteThread(GetCurrentProcess(), nullptr, 0, kNowhere, nullptr, 0, &id);
  }
  PumpUntil([] { return dialogsShown > 0 && DispatchesInQueue() >= 2; });
}

int RunShutdownWithQueuedReport() {
  FailInTwoWorkers();
  return 0;
}

// The same while the program runs its main window, which the user closes then: the program ends
// its message loop and shuts down in its own order.
int RunWindowClosedWithQueuedReport() {
  TGuiLayer gui;
  const HWND window = CreateClickWindow(WS_POPUP | WS_VISIBLE);
  FailInTwoWorkers();
  PostMessageA(window, WM_CLOSE, 0, 0);
  MSG message;
  while (IsWindow(window) && GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  shutDownBegun = true;
  return 0;
}

// The first worker's report ends the program as its user chose: the program goes on meanwhile.
int RunEndWithQueuedReport() {
  FailInTwoWorkers();
  PumpWhileWaitingFor(2, queuedWorkers, 60000);
  Sleep(5000);
  Note("not ended");
  return 0;
}

void NoteQueuedWorkersEnded() {
  const bool ended = WaitForMultipleObjects(2, queuedWorkers, TRUE, 20000) == WAIT_OBJECT_0;
  Note(ended ? "failing threads ended" : "a failing thread hangs");
}

// A worker's report is up; the main thread fails in its window procedure and waits for its turn,
// answering its windows meanwhile, and fails again: in one of the messages it answers
// ("main_fails_waiting"; "system_fault_waiting": in a system library, so that the failure ends
// the process; "overflow_waiting": its stack overflows), or in a message the worker's report sends
// the main window ("sent_message_fails_waiting").
int RunMainFailsWhileWaiting() {
  TGuiLayer gui;
  const HWND window = CreateClickWindow(WS_POPUP | WS_VISIBLE);
  clickWindow = window;
  DWORD id = 0;
  const HANDLE worker = CreateRemoteThread(GetCurrentProcess(), nullptr, 0, kNowhere, nullptr, 0, &id);
  Note(("fault thread=" + std::to_string(id)).c_str());
  PumpUntil([] { return dialogsShown > 0; });
  if (scenario == "main_fails_waiting") PostMessageA(window, WM_USER, 0, 0);
  if (scenario == "system_fault_waiting") PostMessageA(window, WM_USER + 1, 0, 0);
  if (scenario == "overflow_waiting") PostMessageA(window, WM_USER + 2, 0, 0);
  SendMessageA(window, WM_USER, 0, 0);
  PumpWhileWaitingFor(1, &worker, 60000);
  CloseHandle(worker);
  DestroyWindow(window);
  Note("survived");
  return 0;
}

// Another thread sends the main window a message whose handler throws and catches an exception of
// its own, with handled exceptions reported: the sender gets the handler's answer.
DWORD WINAPI SendCaughtMessage(LPVOID window) {
  const LRESULT answer = SendMessageA(static_cast<HWND>(window), WM_USER + 3, 0, 0);
  Note(("sender got " + std::to_string(answer)).c_str());
  return 0;
}

int RunSentMessageCaught() {
  testsupport::ReportHandledExceptions(true);
  TGuiLayer gui;
  const HWND window = CreateClickWindow(WS_POPUP);
  const HANDLE sender = CreateThread(nullptr, 0, &SendCaughtMessage, window, 0, nullptr);
  PumpWhileWaitingFor(1, &sender, 60000);
  CloseHandle(sender);
  DestroyWindow(window);
  return 0;
}

BOOL CALLBACK FindMessageBox(HWND window, LPARAM found) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (std::strcmp(name, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The message box the program's own handling shows, read and closed.
DWORD WINAPI CloseMessageBox(LPVOID) {
  const DWORD limit = GetTickCount() + 20000;
  while (GetTickCount() < limit) {
    HWND box = nullptr;
    EnumThreadWindows(Facility().MainThreadID, &FindMessageBox, reinterpret_cast<LPARAM>(&box));
    if (box) {
      char text[128] = {};
      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      Note((std::string("message box: ") + text).c_str());
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(20);
  }
  return 0;
}

// A fault in a library the program loads: the library that carries options of its own has it
// handled with those.
int FailInLibrary(const char* name) {
  const HMODULE library = LoadLibraryA(name);
  const auto readNull =
      library ? reinterpret_cast<int (*)(volatile int*)>(reinterpret_cast<void*>(GetProcAddress(library, "OptionsLib_ReadNull")))
              : nullptr;
  if (!readNull) {
    Note("library not loaded");
    return 2;
  }
  return readNull(nullptr);
}

int Run() {
  if (scenario == "av_read") return ReadNull(nullptr);
  if (scenario == "library_options") return FailInLibrary("crash_optlib.dll");
  if (scenario == "library_main_options") return FailInLibrary("crash_optlib_main.dll");
  if (scenario == "library_without_data") return FailInLibrary("crash_optlib_bare.dll");
  if (scenario == "av_write") WriteNull(nullptr);
  if (scenario == "div_zero") return Divide(0);
  if (scenario == "throw_exception") ThrowOwn();
  if (scenario == "throw_runtime") ThrowStandard();
  if (scenario == "second_fault" || scenario == "raise_on_handler") ThrowOwn();
  if (scenario == "stack_overflow") return Recurse(0);
  if (scenario == "av_system_library") {
    const char* volatile text = nullptr;
    return static_cast<int>(LengthOf(text));
  }
  if (scenario == "abort") std::abort();
  if (scenario == "click_handler" || scenario == "event_routine_fails") return RunClick();
  if (scenario == "show_exception_in_routine") {
    const HANDLE closer = CreateThread(nullptr, 0, &CloseMessageBox, nullptr, 0, nullptr);
    const int result = RunClick();
    WaitForSingleObject(closer, INFINITE);
    CloseHandle(closer);
    return result;
  }
  if (scenario == "send_chosen" || scenario == "send_declined") {
    // Delivery is configured: the report goes out only when the user asks for it.
    Facility().Options->Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{1});
    return RunClick();
  }
  if (scenario == "dialog_kind_unknown") {
    // Options from a file or the shared copy may name a dialog kind that does not exist.
    Facility().Options->Set(&TVidedoOptionsData::DialogKind, std::uint8_t{9});
    return RunClick();
  }
  if (scenario == "click_handler_handled_on") {
    // The window procedure's own catch hands the exception to the application's handling.
    testsupport::ReportHandledExceptions(true);
    return RunClick();
  }
  if (scenario == "filter_terminate") {
    // A filter that asks for the end of the program after the report, without a dialog.
    TVidedoExceptionFilter filter;
    filter.ExceptionClassName = "ECrashTest";
    filter.HandlerChoice = 2;
    filter.ActionChoice = 1;
    Facility().Options->ExceptionFilters().Add(filter);
    return RunClick();
  }
  if (scenario == "filter_own_handling") {
    // A filter that leaves the exception to the program's own handling: nothing is reported.
    TVidedoExceptionFilter filter;
    filter.ExceptionClassName = "ECrashTest";
    filter.HandlerChoice = 1;
    Facility().Options->ExceptionFilters().Add(filter);
    auto* thread = new TFailingThread;
    thread->Resume();
    thread->WaitFor();
    delete thread;
    Note("survived");
    return 0;
  }
  if (scenario == "thread_throw" || scenario == "thread_throw_caught_meanwhile") {
    auto* thread = new TFailingThread;
    thread->Resume();
    thread->WaitFor();
    delete thread;
    Note("survived");
    return 0;
  }
  if (scenario == "runtime_thread") {
    const auto handle = _beginthreadex(nullptr, 0, &RuntimeThread, nullptr, 0, nullptr);
    WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    Note("survived");
    return 0;
  }
  // Call-stack switches 0-1 choose the entry kinds shown, 2 the library threads, 3 the others.
  if (scenario == "thread_kinds_all") return RunThreadKinds(0x0F);
  if (scenario == "thread_kinds_library") return RunThreadKinds(0x07);
  if (scenario == "thread_kinds_system") return RunThreadKinds(0x0B);
  if (scenario == "busy_threads") {
    testsupport::ReportHandledExceptions(true);
    return RunBusyThreads();
  }
  if (scenario == "handled_on" || scenario == "handled_off") {
    testsupport::ReportHandledExceptions(scenario == "handled_on");
    try {
      ThrowOwn();
    } catch (const Exception& e) {
      Note(e.Message().c_str());
    }
    try {
      ReadNull(nullptr);
    } catch (const EAccessViolation&) {
      Note("caught access violation");
    }
    return 0;
  }
  if (scenario.rfind("simultaneous_", 0) == 0) {
    // simultaneous_COUNT[_main][_busy]
    const int count = std::atoi(scenario.c_str() + 13);
    if (count < 2 || count > 6) return 2;
    return RunSimultaneousFaults(count, scenario.find("_busy") != std::string::npos,
                                 scenario.find("_main") != std::string::npos);
  }
  if (scenario == "main_fails_waiting" || scenario == "system_fault_waiting" ||
      scenario == "sent_message_fails_waiting" || scenario == "overflow_waiting")
    return RunMainFailsWhileWaiting();
  if (scenario == "sent_message_caught") return RunSentMessageCaught();
  if (scenario == "shutdown_queued") return RunShutdownWithQueuedReport();
  if (scenario == "shutdown_window_closed") return RunWindowClosedWithQueuedReport();
  if (scenario == "terminate_queued" || scenario == "restart_queued") return RunEndWithQueuedReport();
  if (scenario == "freeze") return RunFreeze();
  if (scenario == "freeze_answers") return RunFreezeAnswers();
  if (scenario == "freeze_no_window") return RunFreezeWithoutWindow();
  if (scenario == "freeze_in_dialog") {
    // The main thread waits for a report's dialog: busy with the facility, not frozen.
    const HWND window = WatchedMainWindow();
    testsupport::ReportHandledExceptions(true);
    try {
      ReadNull(nullptr);
    } catch (const EAccessViolation&) {
      Note("caught access violation");
    }
    DestroyWindow(window);
    return 0;
  }
  Note("unknown scenario");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  scenario = argv[1];
  // A run started again by a restart (it inherits the variable) notes that and ends.
  const char* const started = "CRASH_PROGRAM_STARTED";
  const bool restarted = GetEnvironmentVariableA(started, nullptr, 0) > 0;
  SetEnvironmentVariableA(started, "1");
  records = std::fopen(argv[2], restarted ? "a" : "w");
  if (!records) return 2;
  if (restarted) {
    Note("restarted");
    return 0;
  }
  TRecordingReportSide side;
  if (scenario == "facility_data") {
    // The facility runs only in a module built with its data: this program is built with and
    // without it. Without, nothing is hooked and the module's options cannot be asked for.
    {
      TExceptionLog facility;
      RegisterReportSide(&side);
      const void* system = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateThread"));
      Note(testsupport::ImportEntry("kernel32.dll", "CreateThread") == system ? "CreateThread not hooked"
                                                                               : "CreateThread hooked");
      try {
        CurrentDazideRudOptions();
        Note("options of the module");
      } catch (const EAssertionFailed& e) {
        std::string text = e.Message();
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "|");
        Note(("assertion " + text).c_str());
      }
      try {
        ThrowOwn();
      } catch (const ECrashTest& e) {
        Note(("caught " + e.Message()).c_str());
      }
      RegisterReportSide(nullptr);
    }
    Note("stopped");
    return 0;
  }
  if (scenario == "startup_shutdown") {
    // Started and stopped twice, a fault caught in between; once stopped, nothing reaches the
    // report side: an uncaught throw ends in the run-time's own terminate.
    { TExceptionLog first; }
    {
      TExceptionLog second;
      RegisterReportSide(&side);
      try {
        ReadNull(nullptr);
      } catch (const EAccessViolation&) {
        Note("caught while running");
      }
    }
    Note("stopped");
    ThrowOwn();
  }
  if (scenario == "startup_nested") {
    // Started twice and stopped once, the facility still runs: a failure is reported; stopped
    // the second time, it is off.
    {
      TExceptionLog outer;
      { TExceptionLog inner; }
      RegisterReportSide(&side);
      RunClick();
    }
    Note("stopped");
    ThrowOwn();
  }
  int result;
  {
    // Set up and taken down as the program's main block does.
    TCrashFacility facility([] { return std::make_unique<TRecordingReportSide>(); });
    result = Run();
  }
  Note("stopped");
  if (scenario == "shutdown_queued" || scenario == "shutdown_window_closed") NoteQueuedWorkersEnded();
  return result;
}
