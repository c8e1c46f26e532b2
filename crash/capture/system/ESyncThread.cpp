/*
 * Lets any thread run a procedure in step with the exception-handling thread. While a handling
 * thread is registered, other threads put their THandOver in the single Slot. They then wait until
 * RunHandedOverProcedure on that thread has run it. Otherwise a caller runs the procedure itself,
 * marking Slot with Busy so that other callers wait. The after-sync procedure follows each call.
 */
#include "crash/capture/system/ESyncThread.h"

#include <atomic>

namespace {

struct THandOver {
  TSyncProcedure Procedure;
  void* Data;
  // Set only after the procedure returns; the caller polls it, so its THandOver on the stack stays
  // alive until then.
  std::atomic<bool> Done{false};
};

// Stands in the slot while a procedure runs directly: callers of other threads wait.
THandOver Busy{nullptr, nullptr};

std::atomic<THandOver*> Slot{nullptr};
std::atomic<DWORD> HandlingThread{0};
std::atomic<TAfterSyncProcedure> AfterSync{nullptr};
// Handed-over procedures the handling thread is running.
std::atomic<int> RunningHandOvers{0};

constexpr DWORD kPollMilliseconds = 10;

void RunIgnoringExceptions(TSyncProcedure procedure, void* data) {
  try {
    procedure(data);
  } catch (...) {
  }
}

bool HandledElsewhere() {
  const DWORD handler = HandlingThread.load();
  // Zero means no handling thread; the handling thread itself never hands over, since it would
  // wait on itself.
  return handler != 0 && handler != GetCurrentThreadId();
}

void RunDirectly(TSyncProcedure procedure, void* data) {
  THandOver* empty = nullptr;
  // If the slot is already taken, the procedure still runs and the slot is left as it was.
  const bool marked = Slot.compare_exchange_strong(empty, &Busy);
  RunIgnoringExceptions(procedure, data);
  if (marked) Slot.store(nullptr);
}

void HandOverOrRun(TSyncProcedure procedure, void* data) {
  THandOver handOver{procedure, data};
  for (;;) {
    if (!HandledElsewhere()) {
      RunDirectly(procedure, data);
      return;
    }
    THandOver* empty = nullptr;
    // Only one hand-over fits at a time; the others poll every 10 ms, rechecking whether handling
    // has ended.
    if (Slot.compare_exchange_strong(empty, &handOver)) break;
    Sleep(kPollMilliseconds);
  }
  while (!handOver.Done.load()) {
    if (!HandledElsewhere()) {
      THandOver* mine = &handOver;
      // Handling ended before pickup: the caller withdraws its hand-over and runs the procedure
      // itself. If the exchange fails, the handling thread took it, so waiting on Done goes on.
      if (Slot.compare_exchange_strong(mine, nullptr)) {
        RunDirectly(procedure, data);
        return;
      }
      // Taken just now: the handling thread is running it.
    }
    Sleep(kPollMilliseconds);
  }
}

}  // namespace

void BeginExceptionHandling() { HandlingThread.store(GetCurrentThreadId()); }

void EndExceptionHandling() { HandlingThread.store(0); }

bool IsHandlingThread() { return HandlingThread.load() == GetCurrentThreadId(); }

bool HasHandedOverProcedure() {
  const THandOver* handOver = Slot.load();
  return handOver && handOver != &Busy;
}

bool RunHandedOverProcedure() {
  THandOver* handOver = Slot.load();
  // The exchange lets only one side take the hand-over, either the handling thread or a caller
  // withdrawing it.
  if (!handOver || handOver == &Busy || !Slot.compare_exchange_strong(handOver, nullptr)) return false;
  // Counted so that IsProcedurePending stays true while the slot is already empty.
  ++RunningHandOvers;
  RunIgnoringExceptions(handOver->Procedure, handOver->Data);
  --RunningHandOvers;
  // Set last: once Done is true the caller may return, and its THandOver is gone.
  handOver->Done.store(true);
  return true;
}

// Only ever true on the handling thread.
bool IsProcedurePending() { return IsHandlingThread() && (HasHandedOverProcedure() || RunningHandOvers.load() > 0); }

void SyncWithExceptionThread(TSyncProcedure procedure, void* data) {
  HandOverOrRun(procedure, data);
  if (const TAfterSyncProcedure after = AfterSync.load()) {
    try {
      after();
    } catch (...) {
    }
  }
}

void SetAfterSyncProcedure(TAfterSyncProcedure procedure) { AfterSync.store(procedure); }
