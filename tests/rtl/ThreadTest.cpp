/*
 * Tests TThread: a thread is created suspended, runs Execute after Resume, and WaitFor returns its
 * ReturnValue. Other tests check that exceptions thrown by Execute reach the routine installed
 * through ExceptProc, that Terminate is seen, that FreeOnTerminate deletes the object, and that a
 * thread that is never started is destroyed without running Execute. The last tests check where
 * Execute sits in the vtable, and that CreateThread, ResumeThread and ExitThread go through the
 * import table, where hooks can see them.
 */
#include "rtl/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "rtl/ExceptProc.h"
#include "tests/support/CodePatch.h"

namespace {
// Runs a plain function as its Execute body and records whether Execute ran and what CurrentThread
// returned there. destroyed is static because with FreeOnTerminate the object is already gone when
// the test checks it.
class TFunctionThread : public TThread {
public:
  explicit TFunctionThread(void (*body)(TFunctionThread&)) : body_(body) {}
  ~TFunctionThread() override { destroyed = true; }
  void Execute() override {
    executed = true;
    seenCurrent = CurrentThread();
    body_(*this);
  }
  void SetReturnValue(std::uint32_t value) { ReturnValue = value; }

  static inline std::atomic<bool> destroyed{false};
  std::atomic<bool> executed{false};
  TThread* seenCurrent = nullptr;

private:
  void (*body_)(TFunctionThread&);
};

// The last exception the installed routine received, as text.
std::string handled;
// Rethrows the stored exception to sort it: a library Exception is recorded as "ClassName:
// Message", and anything else as "other".
void RecordException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    handled = std::string(e.ClassName()) + ": " + e.Message();
  } catch (...) {
    handled = "other";
  }
}

class TExceptProcScope {
public:
  TExceptProcScope() {
    handled.clear();
    ExceptProc::Install(&RecordException);
  }
  ~TExceptProcScope() { ExceptProc::Install(nullptr); }
};
}  // namespace

TEST(Thread, RunsExecuteAfterResumeAndReturnsItsValue) {
  TFunctionThread thread([](TFunctionThread& self) { self.SetReturnValue(42); });
  EXPECT_NE(thread.Handle(), nullptr);
  EXPECT_NE(thread.ThreadID(), 0u);
  // The pause gives a running thread time to start, so executed still being false shows that the
  // thread was created suspended.
  Sleep(20);
  EXPECT_FALSE(thread.executed) << "created suspended";
  thread.Resume();
  EXPECT_EQ(thread.WaitFor(), 42u);
  EXPECT_TRUE(thread.executed);
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(thread.seenCurrent, &thread);
  // The test's own thread is not a TThread, so CurrentThread returns null there.
  EXPECT_EQ(TThread::CurrentThread(), nullptr);
}

TEST(Thread, ExceptionsFromExecuteReachTheInstalledRoutine) {
  static const struct {
    void (*body)(TFunctionThread&);
    const char* expected;
  } kCases[] = {
      {[](TFunctionThread&) { throw EConvertError("valor inválido"); },
       "EConvertError: valor inv\xE1lido"},
      {[](TFunctionThread&) { throw 7; }, "other"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TExceptProcScope scope;
    TFunctionThread thread(kCases[row].body);
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(handled, kCases[row].expected) << "row " << row;
  }
}

TEST(Thread, TerminateIsSeenByExecute) {
  TFunctionThread thread([](TFunctionThread& self) {
    while (!self.Terminated()) Sleep(1);
    self.SetReturnValue(5);
  });
  thread.Resume();
  Sleep(20);
  EXPECT_FALSE(thread.Finished());
  thread.Terminate();
  EXPECT_EQ(thread.WaitFor(), 5u);
}

TEST(Thread, FreeOnTerminateDeletesTheObject) {
  TFunctionThread::destroyed = false;
  auto* thread = new TFunctionThread([](TFunctionThread&) {});
  HANDLE handle;
  // The duplicate belongs to the test, so it can still be waited on after the object has deleted
  // itself.
  DuplicateHandle(GetCurrentProcess(), thread->Handle(), GetCurrentProcess(), &handle, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  thread->SetFreeOnTerminate(true);
  thread->Resume();
  EXPECT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0);
  CloseHandle(handle);
  EXPECT_TRUE(TFunctionThread::destroyed);
}

TEST(Thread, DestroyingAThreadThatNeverStartedSkipsExecute) {
  HANDLE handle;
  bool executed;
  {
    TFunctionThread thread([](TFunctionThread&) {});
    DuplicateHandle(GetCurrentProcess(), thread.Handle(), GetCurrentProcess(), &handle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    executed = thread.executed;
  }
  // A thread that was never resumed has ended by the time its object is destroyed, and its Execute
  // never ran.
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << "the thread has ended";
  CloseHandle(handle);
  EXPECT_FALSE(executed);
}

namespace {
class TSlotProbe : public TThread {
public:
  void Execute() override {}
  virtual void After() {}
};
int probeCalls = 0;
class TSlotProbeDerived : public TSlotProbe {
public:
  void Execute() override { ++probeCalls; }
};
}  // namespace

TEST(Thread, ExecuteSitsInTheNamedVtableSlot) {
  // A pointer to a virtual member holds 1 + its byte offset in the table.
  auto member = &TSlotProbe::Execute;
  std::uintptr_t encoded;
  std::memcpy(&encoded, &member, sizeof encoded);
  // Worked example: with 4-byte pointers, slot 3 is encoded as 1 + 12 = 13, and (13 - 1) / 4 gives
  // 3.
  EXPECT_EQ((encoded - 1) / sizeof(void*), kExecuteVtableSlot);

  // Calling through the slot of a live object reaches the most derived Execute.
  TSlotProbeDerived probe;
  // The first word of the object is its vtable pointer, and calling the entry in that slot with
  // the object as this runs TSlotProbeDerived::Execute exactly once.
  void** vtable = *reinterpret_cast<void***>(&probe);
  using TExecute = void(__thiscall*)(TThread*);
  probeCalls = 0;
  reinterpret_cast<TExecute>(vtable[kExecuteVtableSlot])(&probe);
  EXPECT_EQ(probeCalls, 1);
}

namespace {
// These are atomic because the ExitThread hook stores its value from the exiting thread while the
// test thread reads it.
std::atomic<void*> createParameter{nullptr};
std::atomic<DWORD> createdId{0};
std::atomic<DWORD> exitedId{0};
std::atomic<HANDLE> resumedHandle{nullptr};
void* originalCreate = nullptr;
void* originalResume = nullptr;
void* originalExit = nullptr;

// The real CreateThread runs first so that *id is filled in; only then are the parameter and the
// id recorded.
HANDLE WINAPI HookCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                               LPDWORD id) {
  auto real = reinterpret_cast<decltype(&CreateThread)>(originalCreate);
  HANDLE handle = real(security, stack, start, parameter, flags, id);
  createParameter = parameter;
  if (id) createdId = *id;
  return handle;
}

DWORD WINAPI HookResumeThread(HANDLE thread) {
  resumedHandle = thread;
  return reinterpret_cast<decltype(&ResumeThread)>(originalResume)(thread);
}

// The id is recorded before the real ExitThread is called, because that call does not return.
void WINAPI HookExitThread(DWORD code) {
  exitedId = GetCurrentThreadId();
  reinterpret_cast<decltype(&ExitThread)>(originalExit)(code);
}
}  // namespace

TEST(Thread, ImportHooksSeeTheThreadStartAndEnd) {
  testsupport::TImportPatch create("kernel32.dll", "CreateThread", reinterpret_cast<void*>(&HookCreateThread),
                      &originalCreate);
  testsupport::TImportPatch resume("kernel32.dll", "ResumeThread", reinterpret_cast<void*>(&HookResumeThread),
                      &originalResume);
  testsupport::TImportPatch exit("kernel32.dll", "ExitThread", reinterpret_cast<void*>(&HookExitThread),
                    &originalExit);
  // Each is missing from the table when the program never calls it.
  ASSERT_TRUE(create.Patched());
  ASSERT_TRUE(resume.Patched());
  ASSERT_TRUE(exit.Patched());

  TFunctionThread thread([](TFunctionThread&) {});
  // The start parameter handed to CreateThread is the TThread object itself.
  EXPECT_EQ(createParameter, static_cast<TThread*>(&thread)) << "the parameter is the object";
  EXPECT_EQ(createdId, thread.ThreadID());
  thread.Resume();
  EXPECT_EQ(resumedHandle, thread.Handle());
  thread.WaitFor();
  EXPECT_EQ(exitedId, thread.ThreadID());
}
