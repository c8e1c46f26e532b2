/*
 * Patches code bytes while the rest of the process is held still. OtherThreadIds lists the other
 * threads from a Toolhelp snapshot. WriteCodeWithThreadsHeld opens those threads and suspends them
 * in rounds. It copies only in a round where no suspended thread's instruction pointer lies inside
 * the busy range.
 */
#include "crash/capture/system/EHookWrite.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>
#include <vector>

std::vector<DWORD> OtherThreadIds() {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  // A failed snapshot yields an empty list, and the write then goes ahead with no thread held.
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) ids.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
  return ids;
}

namespace {

// Up to 200 rounds, with Sleep(1) after each round that found a thread busy.
constexpr int kAttempts = 200;

}  // namespace

bool WriteCodeWithThreadsHeld(const TCodeWrite& write, const void* busyStart, const void* busyEnd) {
  DWORD oldProtect = 0;
  if (!VirtualProtect(write.address, write.size, PAGE_EXECUTE_READWRITE, &oldProtect)) return false;
  // Everything that allocates happens before the first thread is suspended.
  std::vector<HANDLE> threads;
  for (DWORD id : OtherThreadIds()) {
    HANDLE h = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id);
    // Threads that cannot be opened stay running and are not checked.
    if (h) threads.push_back(h);
  }
  std::vector<bool> suspended(threads.size());
  // With busyStart 0x401000 and busyEnd 0x401010, Eip 0x40100F counts as busy and 0x401010 does
  // not.
  const auto start = reinterpret_cast<DWORD>(busyStart), end = reinterpret_cast<DWORD>(busyEnd);
  bool written = false;
  for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
    bool busy = false;
    for (std::size_t i = 0; i < threads.size(); ++i) {
      // Every thread is suspended even after one is found busy. The resume loop then undoes
      // exactly the suspensions that succeeded this round.
      suspended[i] = SuspendThread(threads[i]) != static_cast<DWORD>(-1);
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      // A failed suspend or a failed GetThreadContext counts as not busy.
      if (suspended[i] && GetThreadContext(threads[i], &context) && context.Eip >= start && context.Eip < end)
        busy = true;
    }
    if (!busy) {
      std::memcpy(write.address, write.data, write.size);
      written = true;
    }
    for (std::size_t i = 0; i < threads.size(); ++i)
      if (suspended[i]) ResumeThread(threads[i]);
    if (!written) Sleep(1);
  }
  for (HANDLE h : threads) CloseHandle(h);
  DWORD ignored;
  // Protection is restored and the instruction cache flushed whether or not the copy happened.
  VirtualProtect(write.address, write.size, oldProtect, &ignored);
  FlushInstructionCache(GetCurrentProcess(), write.address, write.size);
  return written;
}
