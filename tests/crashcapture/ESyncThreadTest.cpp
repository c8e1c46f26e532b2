#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "crash/capture/system/ESyncThread.h"

namespace {

struct TRun {
  std::atomic<int> Count{0};
  std::atomic<DWORD> Thread{0};
};

void Record(void* data) {
  auto& run = *static_cast<TRun*>(data);
  run.Thread.store(GetCurrentThreadId());
  ++run.Count;
}

void Fail(void*) { throw std::runtime_error("ignored"); }

struct TCaller {
  TRun Run;
  HANDLE Thread = nullptr;
};

DWORD WINAPI CallSync(void* parameter) {
  SyncWithExceptionThread(Record, &static_cast<TCaller*>(parameter)->Run);
  return 0;
}

void StartCaller(TCaller& caller) { caller.Thread = CreateThread(nullptr, 0, CallSync, &caller, 0, nullptr); }

bool Ended(const TCaller& caller) { return WaitForSingleObject(caller.Thread, 0) == WAIT_OBJECT_0; }

void Finish(TCaller& caller) {
  WaitForSingleObject(caller.Thread, INFINITE);
  CloseHandle(caller.Thread);
}

// Polls the hand-over slot as the handling thread does, until `count` procedures ran.
void HandOverUntil(int count) {
  for (int ran = 0; ran < count;)
    if (RunHandedOverProcedure()) ++ran;
    else Sleep(1);
}

}  // namespace

TEST(ESyncThread, WithoutAnExceptionBeingHandledItRunsHere) {
  TRun run;
  SyncWithExceptionThread(Record, &run);
  EXPECT_EQ(run.Count, 1);
  EXPECT_EQ(run.Thread, GetCurrentThreadId());
  SyncWithExceptionThread(Fail, nullptr);  // its exception goes no further
  EXPECT_FALSE(RunHandedOverProcedure());
}

TEST(ESyncThread, TheHandlingThreadRunsWhatOthersHandOver) {
  BeginExceptionHandling();
  TRun own;
  SyncWithExceptionThread(Record, &own);  // the handling thread itself runs it at once
  EXPECT_EQ(own.Count, 1);
  TCaller first, second;
  StartCaller(first);
  StartCaller(second);
  HandOverUntil(2);
  Finish(first);
  Finish(second);
  EndExceptionHandling();
  // Neither caller's procedure replaced the other's: each ran once, on this thread.
  for (const TCaller* caller : {&first, &second}) {
    EXPECT_EQ(caller->Run.Count, 1);
    EXPECT_EQ(caller->Run.Thread, GetCurrentThreadId());
  }
}

// Handling ends before the procedure was taken: its caller takes it back and runs it itself
// instead of waiting for ever.
TEST(ESyncThread, AProcedureNotTakenIsRunByItsCaller) {
  BeginExceptionHandling();
  TCaller caller;
  StartCaller(caller);
  while (!HasHandedOverProcedure()) Sleep(1);
  EXPECT_FALSE(Ended(caller));
  EndExceptionHandling();
  Finish(caller);
  EXPECT_EQ(caller.Run.Count, 1);
  EXPECT_NE(caller.Run.Thread, GetCurrentThreadId());
  EXPECT_FALSE(RunHandedOverProcedure());
}

// What the handler reads again after a procedure follows it on the caller's thread, whether the
// procedure ran there or on the handling thread; its exceptions go no further.
std::atomic<int> afterRuns{0};
std::atomic<DWORD> afterThread{0};

TEST(ESyncThread, TheAfterSyncProcedureFollowsEveryProcedureOnItsCaller) {
  SetAfterSyncProcedure([] {
    afterThread.store(GetCurrentThreadId());
    ++afterRuns;
    throw std::runtime_error("ignored");
  });
  TRun run;
  SyncWithExceptionThread(Record, &run);
  EXPECT_EQ(afterRuns, 1);
  EXPECT_EQ(afterThread, GetCurrentThreadId());

  BeginExceptionHandling();
  TCaller caller;
  StartCaller(caller);
  HandOverUntil(1);
  const DWORD callerId = GetThreadId(caller.Thread);
  Finish(caller);
  EndExceptionHandling();
  SetAfterSyncProcedure(nullptr);
  EXPECT_EQ(caller.Run.Thread, GetCurrentThreadId());
  EXPECT_EQ(afterRuns, 2);
  EXPECT_EQ(afterThread, callerId);
}
