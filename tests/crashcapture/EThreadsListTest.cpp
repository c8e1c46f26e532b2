#include "crash/capture/snapshot/EThreadsList.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<bool> release{false}, stopRunning{false};

DWORD WINAPI WaitThenReturn(void*) {
  while (!release) Sleep(1);
  return 259;  // the value that also means "still active"
}
DWORD WINAPI RunUntilStopped(void*) {
  while (!stopRunning) Sleep(1);
  return 0;
}
DWORD WINAPI WaitThenExitThread(void*) {
  while (!release) Sleep(1);
  ExitThread(0);
}

struct TStartedThread {
  HANDLE handle;
  DWORD id;
};

TStartedThread Start(LPTHREAD_START_ROUTINE routine, DWORD flags = 0) {
  TStartedThread t{};
  t.handle = CreateThread(nullptr, 0, routine, nullptr, flags, &t.id);
  return t;
}

void AddEntry(TVidedoThreadsList& list, const TStartedThread& t, std::uint8_t stackByte) {
  list.LockWrite();
  TVidedoThreadEntry& entry = list.NewEntry();
  entry.ThreadID = t.id;
  ASSERT_TRUE(entry.SetHandle(t.handle));
  entry.StackCopy = std::make_shared<TStackBytes>(64, stackByte);
  list.UnlockWrite();
}

}  // namespace

// Threads that return (with exit code 259), end through ExitThread, stay suspended or keep
// running: only the ended ones go, neighbours included, in one pass; the creator's closed
// handles do not matter; a copy taken before keeps every entry and its stack copy.
TEST(EThreadsList, PurgeEndedAndCopies) {
  release = false;
  stopRunning = false;
  TVidedoThreadsList list;
  EXPECT_FALSE(list.IsCopy());
  const TStartedThread returning = Start(WaitThenReturn), exiting = Start(WaitThenExitThread),
                       suspended = Start(WaitThenReturn, CREATE_SUSPENDED), running = Start(RunUntilStopped);
  AddEntry(list, running, 1);
  AddEntry(list, returning, 2);
  AddEntry(list, exiting, 3);
  AddEntry(list, suspended, 4);
  for (const auto& t : {returning, exiting, suspended, running}) CloseHandle(t.handle);
  EXPECT_EQ(list.EntryAt(0).InitialMark, 0x80000000u);
  EXPECT_EQ(list.IndexOfThreadID(exiting.id), 2);
  EXPECT_EQ(list.IndexOfHandle(suspended.handle), 3);
  EXPECT_EQ(list.IndexOfThreadID(12345), -1);

  TVidedoThreadsList copy(list);
  EXPECT_TRUE(copy.IsCopy());
  ASSERT_EQ(copy.Count(), 4);

  HANDLE waitReturning = list.EntryAt(1).OwnHandle.get(), waitExiting = list.EntryAt(2).OwnHandle.get();
  release = true;
  WaitForSingleObject(waitReturning, 5000);
  WaitForSingleObject(waitExiting, 5000);
  DWORD code = 0;
  GetExitCodeThread(waitReturning, &code);
  EXPECT_EQ(code, 259u);
  list.PurgeEnded();
  // The running and the suspended thread stay.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.EntryAt(0).ThreadID, running.id);
  EXPECT_EQ(list.EntryAt(1).ThreadID, suspended.id);

  // The copy still reads the stack copies and handles of the ended threads.
  ASSERT_EQ(copy.Count(), 4);
  EXPECT_EQ((*copy.EntryAt(1).StackCopy)[63], 2);
  EXPECT_EQ(copy.EntryAt(2).StackCopySize(), 64u);
  EXPECT_EQ(WaitForSingleObject(copy.EntryAt(2).OwnHandle.get(), 0), WAIT_OBJECT_0);

  ResumeThread(list.EntryAt(1).OwnHandle.get());
  stopRunning = true;
  WaitForSingleObject(list.EntryAt(0).OwnHandle.get(), 5000);
  WaitForSingleObject(list.EntryAt(1).OwnHandle.get(), 5000);
  list.PurgeEnded();
  EXPECT_EQ(list.Count(), 0);
}

TEST(EThreadsList, DeleteCurrentThread) {
  TVidedoThreadsList list;
  list.NewEntry().ThreadID = GetCurrentThreadId() + 1;
  list.NewEntry().ThreadID = GetCurrentThreadId();
  list.DeleteCurrentThread();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.EntryAt(0).ThreadID, GetCurrentThreadId() + 1);
}
