#pragma once
// A critical section owned for its whole life, and its scope guard. Used where std::mutex may
// not serve: MinGW's mutex allocates on its first lock, which the crash path must not do.
#include <windows.h>

class TCriticalSection {
public:
  TCriticalSection() { InitializeCriticalSection(&section_); }
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;
  ~TCriticalSection() { DeleteCriticalSection(&section_); }

  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }
  // Entered only when nobody else holds it; Leave follows a true answer.
  bool TryEnter() { return TryEnterCriticalSection(&section_) != 0; }
  // The calling thread holds it.
  bool HeldByCurrentThread() const { return section_.OwningThread == ULongToHandle(GetCurrentThreadId()); }

private:
  CRITICAL_SECTION section_;
};

class TLockGuard {
public:
  explicit TLockGuard(TCriticalSection& section) : section_(section) { section_.Enter(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;
  ~TLockGuard() { section_.Leave(); }

private:
  TCriticalSection& section_;
};
