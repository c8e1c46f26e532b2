#include "crash/capture/system/EThreadState.h"

namespace {
DWORD slot = TLS_OUT_OF_INDEXES;

TThreadExceptionState* Allocate() {
  // The process heap's lock is re-entrant: a thread that faulted inside the heap still gets its
  // block here.
  auto* state =
      static_cast<TThreadExceptionState*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TThreadExceptionState)));
  if (state) TlsSetValue(slot, state);
  return state;
}

// Every thread of the process gets its store as it starts and gives it back as it ends, also
// threads that never pass through the facility's hooks. Runs under the loader lock: heap calls
// only.
void NTAPI ThreadStateCallback(PVOID, DWORD reason, PVOID) {
  if (slot == TLS_OUT_OF_INDEXES) return;
  if (reason == DLL_THREAD_ATTACH) {
    if (!TlsGetValue(slot)) Allocate();
  } else if (reason == DLL_THREAD_DETACH) {
    ReleaseThreadState();
  }
}
}  // namespace

// The program's TLS callbacks are the pointers in the .CRT$XL? sections between the run-time's
// start and end markers.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK ThreadStateTlsCallback =
    ThreadStateCallback;

void EThreadStateInit() {
  if (slot == TLS_OUT_OF_INDEXES) slot = TlsAlloc();
}

TThreadExceptionState* ExistingThreadState() {
  if (slot == TLS_OUT_OF_INDEXES) return nullptr;
  // TlsGetValue clears the thread's last-error value; the raise path keeps it.
  const DWORD lastError = GetLastError();
  auto* state = static_cast<TThreadExceptionState*>(TlsGetValue(slot));
  SetLastError(lastError);
  return state;
}

TThreadExceptionState* CurrentThreadState() {
  if (slot == TLS_OUT_OF_INDEXES) return nullptr;
  const DWORD lastError = GetLastError();
  auto* state = static_cast<TThreadExceptionState*>(TlsGetValue(slot));
  if (!state) state = Allocate();
  SetLastError(lastError);
  return state;
}

void ReleaseThreadState() {
  if (slot == TLS_OUT_OF_INDEXES) return;
  if (void* state = TlsGetValue(slot)) {
    TlsSetValue(slot, nullptr);
    if (auto* copy = static_cast<TThreadExceptionState*>(state)->HandledStack) VirtualFree(copy, 0, MEM_RELEASE);
    HeapFree(GetProcessHeap(), 0, state);
  }
}
