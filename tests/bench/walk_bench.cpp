// The stack-walk benchmark's program: starts 20 threads that wait a few calls deep, then
//   walk   copies every thread's stack (each held only for the copy), walks the copies and looks
//          up every entry's name, prints the number of entries shown and ends;
//   wait   prints its process id and the 20 threads' ids, and ends at a line of input: for
//          winedbg_peer to print the same threads' backtraces.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "crash/capture/snapshot/EStackWalk.h"

namespace {

constexpr int kThreads = 20;
HANDLE Started = nullptr;
HANDLE Release = nullptr;
LONG Waiting = 0;

__attribute__((noipa)) void WaitDeep(int depth) {
  if (depth > 0) {
    WaitDeep(depth - 1);
    return;
  }
  if (InterlockedIncrement(&Waiting) == kThreads) SetEvent(Started);
  WaitForSingleObject(Release, INFINITE);
}

DWORD WINAPI Waiter(void* depth) {
  WaitDeep(static_cast<int>(reinterpret_cast<std::intptr_t>(depth)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> threads;
  std::vector<DWORD> ids(kThreads);
  for (int i = 0; i < kThreads; ++i)
    threads.push_back(
        CreateThread(nullptr, 0, Waiter, reinterpret_cast<void*>(std::intptr_t{4 + i % 5}), 0, &ids[i]));
  WaitForSingleObject(Started, INFINITE);
  if (std::strcmp(argv[1], "wait") == 0) {
    std::printf("%lu", GetCurrentProcessId());
    for (DWORD id : ids) std::printf(" %lu", id);
    std::printf("\n");
    std::fflush(stdout);
    char line[16];
    std::fgets(line, sizeof line, stdin);
    SetEvent(Release);
    WaitForMultipleObjects(kThreads, threads.data(), TRUE, INFINITE);
    return 0;
  }

  // The modules are listed and the copies reserved before any thread is held.
  LookupModulesList().FillModulesList(true);
  std::vector<std::unique_ptr<TThreadStackCopy>> copies;
  for (int i = 0; i < kThreads; ++i) copies.push_back(std::make_unique<TThreadStackCopy>());
  for (int i = 0; i < kThreads; ++i)
    if (!copies[i]->Take(threads[i])) return 3;
  TVidedoStackList list;
  for (int i = 0; i < kThreads; ++i) {
    TStackWalkOptions options;
    options.ThreadId = static_cast<std::int32_t>(GetThreadId(threads[i]));
    WalkStackCopyInto(list, copies[i]->Eip(), *copies[i], options);
  }
  int shown = 0, named = 0;
  for (int i = 0; i < list.Count(); ++i) {
    shown += list.EntryAt(i).Kind != kEntryHidden;
    named += list.EntryAt(i).Kind >= kEntryProcedure;
  }
  std::printf("%d entries shown, %d with names\n", shown, named);
  SetEvent(Release);
  WaitForMultipleObjects(kThreads, threads.data(), TRUE, INFINITE);
  return named > 0 ? 0 : 4;
}
