// The facility's import stubs and thread hooks in a running process: the threads list as
// threads are created, resumed and end, the exports through which library modules report
// their threads, the raise stub's special codes, and which code counts as the program's own.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EImportStubs.h"
#include "crash/capture/system/EThreadState.h"
#include "crash/capture/snapshot/EThreadsList.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Exception.h"
#include "rtl/OwnCode.h"
#include "rtl/Thread.h"

// Named as one of the facility's own thread classes: never listed.
class TSendThread : public TThread {
protected:
  void Execute() override {}
};

namespace {

class FacilityEnvironment : public ::testing::Environment {
public:
  void SetUp() override { facility_ = new TExceptionLog; }
  void TearDown() override { delete facility_; }

private:
  TExceptionLog* facility_ = nullptr;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new FacilityEnvironment);

TVidedoThreadsList& Threads() { return *Facility().Threads; }

// A copy of the list entry of the thread, or an entry with ThreadID 0 when it is not listed.
TVidedoThreadEntry EntryOf(DWORD threadId) {
  TVidedoThreadsList& list = Threads();
  list.LockRead();
  const int index = list.IndexOfThreadID(threadId);
  TVidedoThreadEntry entry = index >= 0 ? list.EntryAt(index) : TVidedoThreadEntry{};
  list.UnlockRead();
  return entry;
}

int EntriesOf(DWORD threadId) {
  TVidedoThreadsList& list = Threads();
  list.LockRead();
  int count = 0;
  for (int i = 0; i < list.Count(); ++i) count += list.EntryAt(i).ThreadID == threadId;
  list.UnlockRead();
  return count;
}

struct TGate {
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~TGate() {
    CloseHandle(started);
    CloseHandle(release);
  }
};

DWORD WINAPI GatedThread(LPVOID parameter) {
  auto* gate = static_cast<TGate*>(parameter);
  SetEvent(gate->started);
  WaitForSingleObject(gate->release, INFINITE);
  return 7;
}

void Finish(HANDLE thread, TGate& gate) {
  SetEvent(gate.release);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(ThreadHooks, MainThreadIsListedFromStartUp) {
  const TVidedoThreadEntry entry = EntryOf(GetCurrentThreadId());
  EXPECT_EQ(entry.ThreadID, GetCurrentThreadId());
  // The top of the committed region that holds this frame.
  MEMORY_BASIC_INFORMATION region{};
  VirtualQuery(__builtin_frame_address(0), &region, sizeof region);
  EXPECT_EQ(entry.StackTop, reinterpret_cast<std::uint32_t>(region.BaseAddress) + region.RegionSize);
  EXPECT_TRUE(entry.OwnHandle);
}

TEST(ThreadHooks, ThreadWithoutIdPointerIsListedWithItsStackTop) {
  TGate gate;
  const HANDLE thread = CreateThread(nullptr, 0, &GatedThread, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(gate.started, 10000), WAIT_OBJECT_0);
  const TVidedoThreadEntry entry = EntryOf(GetThreadId(thread));
  EXPECT_EQ(entry.ThreadID, GetThreadId(thread));
  EXPECT_EQ(entry.StartAddress, reinterpret_cast<void*>(&GatedThread));
  EXPECT_EQ(entry.Parameter, reinterpret_cast<std::uint32_t>(&gate));
  EXPECT_NE(entry.StackTop, 0u);
  // Resumed by the stub on the creator's behalf: the creator's stack is kept with it.
  EXPECT_EQ(entry.ResumerID, GetCurrentThreadId());
  EXPECT_GT(entry.StackCopySize(), 0u);
  // The list keeps a handle of its own: the creator's may be closed.
  EXPECT_TRUE(entry.OwnHandle);
  const DWORD id = GetThreadId(thread);
  Finish(thread, gate);
  // An ended thread goes at the next creation.
  TGate next;
  const HANDLE other = CreateThread(nullptr, 0, &GatedThread, &next, 0, nullptr);
  EXPECT_EQ(EntryOf(id).ThreadID, 0u);
  Finish(other, next);
}

DWORD WINAPI ResumeFromHelper(LPVOID parameter) { return ResumeThread(static_cast<HANDLE>(parameter)); }

TEST(ThreadHooks, SuspendedThreadWaitsForItsResumerWhoseStackItKeeps) {
  TGate gate;
  DWORD id = 0;
  const HANDLE thread = CreateThread(nullptr, 0, &GatedThread, &gate, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(SuspendThread(thread), 1u) << "the thread was to stay suspended";
  ResumeThread(thread);
  DWORD helperId = 0;
  const HANDLE helper = CreateThread(nullptr, 0, &ResumeFromHelper, thread, 0, &helperId);
  ASSERT_EQ(WaitForSingleObject(gate.started, 10000), WAIT_OBJECT_0);
  const TVidedoThreadEntry entry = EntryOf(id);
  EXPECT_EQ(entry.ResumerID, helperId);
  EXPECT_GT(entry.StackCopySize(), 0u);
  WaitForSingleObject(helper, 10000);
  CloseHandle(helper);
  Finish(thread, gate);
}

TEST(ThreadHooks, ThreadWithOtherFlagsStillRuns) {
  TGate gate;
  const HANDLE thread = CreateThread(nullptr, 65536, &GatedThread, &gate, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(gate.started, 10000), WAIT_OBJECT_0);
  Finish(thread, gate);
}

TEST(ThreadHooks, FacilityThreadClassesNeverEnterTheList) {
  auto* thread = new TSendThread;
  thread->Resume();
  const DWORD id = thread->ThreadID();
  EXPECT_EQ(EntryOf(id).ThreadID, 0u);
  thread->WaitFor();
  delete thread;
}

class TPlainThread : public TThread {
public:
  std::atomic<bool> listedWhileRunning{false};

protected:
  void Execute() override { listedWhileRunning = EntryOf(GetCurrentThreadId()).ThreadObject == this; }
};

TEST(ThreadHooks, RuntimeThreadIsListedWithItsObjectAndLeavesAtItsEnd) {
  auto* thread = new TPlainThread;
  thread->Resume();
  thread->WaitFor();
  EXPECT_TRUE(thread->listedWhileRunning);
  // The run-time's threads end through ExitThread: the stub takes them off at once.
  EXPECT_EQ(EntryOf(thread->ThreadID()).ThreadID, 0u);
  delete thread;
}

TEST(ThreadHooks, ExportsOfLibraryModulesChangeTheList) {
  TGate gate;
  DWORD id = 0;
  const HANDLE thread = CreateThread(nullptr, 0, &GatedThread, &gate, CREATE_SUSPENDED, &id);
  TVidedoThreadEntry reported = EntryOf(id);
  reported.Parameter = 0x1234;
  DazideRud_CallResumeThread(thread, &reported);
  EXPECT_EQ(EntryOf(id).Parameter, 0x1234u);
  EXPECT_TRUE(EntryOf(id).SimpleCopy);

  TVidedoThreadEntry foreign;
  foreign.ThreadID = 0xABCD;
  DazideRud_CallCreateThread(&foreign);
  EXPECT_EQ(EntryOf(0xABCD).ThreadID, 0xABCDu);
  Threads().LockWrite();
  Threads().Delete(Threads().IndexOfThreadID(0xABCD));
  Threads().UnlockWrite();

  // The calling thread (the main thread, listed at start-up) reported once more, then its end.
  const int listed = EntriesOf(GetCurrentThreadId());
  TVidedoThreadEntry current;
  current.ThreadID = GetCurrentThreadId();
  DazideRud_CallCreateThread(&current);
  EXPECT_EQ(EntriesOf(GetCurrentThreadId()), listed + 1);
  DazideRud_CallExitThread();
  EXPECT_EQ(EntriesOf(GetCurrentThreadId()), listed);
  ResumeThread(thread);
  Finish(thread, gate);
}

TEST(ImportStubs, DebuggerNotificationWithoutDebuggerIsDroppedAndLastErrorKept) {
  std::uint32_t block[20] = {0x1003F};
  const ULONG_PTR arguments[2] = {reinterpret_cast<ULONG_PTR>(block), 0};
  SetLastError(1234);
  // Raised for real, nothing would catch it and the test program would end here.
  RaiseException(kDebuggerNotifyCode, 0, 2, arguments);
  EXPECT_EQ(GetLastError(), 1234u);
  const TThreadExceptionState* state = ExistingThreadState();
  ASSERT_NE(state, nullptr);
  const auto here = reinterpret_cast<std::uint32_t>(__builtin_frame_address(0));
  EXPECT_LT(state->RaiseStackPointer, here);
  EXPECT_GT(state->RaiseStackPointer, here - 4096);
}

__attribute__((noinline)) int OwnRoutine(int value) { return value * 3; }

TEST(OwnCode, ProgramCodeIsOwnAndLibrariesAreNot) {
  EXPECT_TRUE(IsOwnCodeAddress(reinterpret_cast<const void*>(&OwnRoutine)));
  EXPECT_TRUE(IsOwnCodeAddress(reinterpret_cast<const void*>(&TThread::StartRoutine)));
  EXPECT_FALSE(IsOwnCodeAddress(reinterpret_cast<const void*>(&abi::__cxa_throw)));
  EXPECT_FALSE(IsOwnCodeAddress(reinterpret_cast<const void*>(&abi::__cxa_begin_catch)));
  EXPECT_FALSE(
      IsOwnCodeAddress(reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "strlen"))));
  EXPECT_FALSE(IsOwnCodeAddress(nullptr));
}

}  // namespace

namespace {

// Counts the handler's report steps; shows no dialog.
class TCountingReportSide : public TReportSide {
public:
  int reports = 0;
  std::string lastClass;
  int FindExceptionFilter(const TExceptionReportContext&, const std::vector<TVidedoExceptionFilter>&) override {
    return -1;
  }
  void BuildBugReport(TExceptionReportContext& context) override {
    ++reports;
    lastClass = context.ClassName;
  }
  void NotifyEvents(TExceptionReportContext&) override {}
  void TakeScreenshot(TExceptionReportContext&) override {}
  void ShowDialog(TExceptionReportContext& context) override { context.DialogType = 0; }
  void WriteLog(TExceptionReportContext&) override {}
  void Send(TExceptionReportContext&) override {}
};

TEST(ExceptionManager, ExcludedThreadIsNotReportedAndAbortNever) {
  TCountingReportSide side;
  RegisterReportSide(&side);
  const EConvertError error("not a number");
  TRaisedException raised;
  raised.Object = &error;
  raised.Type = &typeid(error);

  ExcludeThread(GetCurrentThreadId(), true);
  EXPECT_TRUE(ExceptionManager(raised, kDisplayAutomatic, GetModuleHandleA(nullptr)));
  EXPECT_EQ(side.reports, 0);
  ExcludeThread(GetCurrentThreadId(), false);

  // Reported: the report side took it over, the program's own handling is not wanted.
  EXPECT_FALSE(ExceptionManager(raised, kDisplayAutomatic, GetModuleHandleA(nullptr)));
  EXPECT_EQ(side.reports, 1);
  EXPECT_EQ(side.lastClass, "EConvertError");

  const EAbort silent("");
  TRaisedException abort;
  abort.Object = &silent;
  abort.Type = &typeid(silent);
  EXPECT_TRUE(ExceptionManager(abort, kDisplayAutomatic, GetModuleHandleA(nullptr)));
  EXPECT_EQ(side.reports, 1);
  RegisterReportSide(nullptr);
}

}  // namespace
