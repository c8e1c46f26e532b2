#pragma once
// Writes into running code with every other thread of the process held still, so that none
// runs through half-written instructions, and none is in the middle of bytes being replaced.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct TCodeWrite {
  void* address;
  const void* data;
  std::size_t size;
};

// Makes the pages writable first (the memory manager's lock must not be needed while threads
// are suspended), then suspends the other threads, waits until none runs inside
// [busyStart, busyEnd), copies, resumes them and restores the protection. False when the pages
// cannot be opened or a thread stays inside the range.
bool WriteCodeWithThreadsHeld(const TCodeWrite& write, const void* busyStart, const void* busyEnd);

// The ids of the process's threads other than the calling one.
std::vector<DWORD> OtherThreadIds();
