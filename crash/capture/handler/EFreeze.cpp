#include "crash/capture/handler/EFreeze.h"

#include <memory>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EModuleOptions.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/snapshot/EStackWalk.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EThreadState.h"
#include "crash/capture/system/EWindows.h"
#include "crash/capture/handler/ExceptionLog.h"

RTL_REGISTER_EXCEPTION(EFrozenApplication, Exception);

namespace {

constexpr DWORD kStepMs = 50;
// Steps slept after an answer before the next probe.
constexpr int kStepsAfterAnswer = 6;
constexpr int kFrozenTextIndex = 156;

// Start and stop come from the options' setters on any thread: one of them at a time.
TCriticalSection& FreezeLock() {
  static TCriticalSection lock;
  return lock;
}
std::unique_ptr<TFreezeThread> freezeThread;

}  // namespace

void TFreezeThread::SleepSteps(int steps) {
  for (int i = 0; i < steps && !Terminated(); ++i) Sleep(kStepMs);
}

HWND TFreezeThread::WaitForMainWindow() {
  while (!Terminated()) {
    if (const HWND window = FindProcessMainWindow(CurrentProcessID())) return window;
    Sleep(kStepMs);
  }
  return nullptr;
}

void TFreezeThread::Execute() {
  SetFreezeThreadId(GetCurrentThreadId());
  // A hang is reported once; it counts as a new one only after the main thread answered.
  bool reported = false;
  while (!Terminated()) {
    const TVidedoModuleOptionsEx* options = Facility().Options.get();
    const DWORD limit =
        static_cast<DWORD>(options ? options->Get(&TVidedoOptionsData::FreezeTimeoutSeconds) : 0) * 1000;
    DWORD elapsed = 0;
    HWND window = nullptr;
    do {
      window = WaitForMainWindow();
      if (!window) break;
      // Only a window of the main thread tells whether the main thread answers (once the main
      // window is gone, the window found may belong to a thread of the facility).
      if (GetWindowThreadProcessId(window, nullptr) != Facility().MainThreadID) {
        elapsed = 0;
        SleepSteps(1);
        continue;
      }
      const DWORD start = GetTickCount();
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kStepMs, &answer)) {
        reported = false;
        elapsed = 0;
        SleepSteps(kStepsAfterAnswer);
      } else {
        // A window the system counts as hung fails at once: the step still lasts its 50 ms, so
        // that the time-out stays in seconds.
        const DWORD spent = GetTickCount() - start;
        if (spent < kStepMs) Sleep(kStepMs - spent);
        // While a dispatch runs (its dialog up, the main thread waiting for it) nothing counts:
        // the time-out starts afresh when it ends.
        TCriticalSection& dispatch = Facility().DispatchLock;
        if (dispatch.TryEnter()) {
          dispatch.Leave();
          elapsed += kStepMs;
        } else {
          elapsed = 0;
        }
      }
    } while (!Terminated() && elapsed < limit);
    if (!Terminated() && !reported && window) reported = ReportFreeze(window);
  }
  SetFreezeThreadId(0);
}

bool TFreezeThread::ReportFreeze(HWND window) {
  TFacility& facility = Facility();
  if (!facility.Installed || !facility.MainThreadHandle || !facility.Options) return false;
  // A dispatch holds this lock while its report, dialog and delivery run, and the main thread
  // may be the one waiting for it: that is no hang. Held from here on, no dispatch starts before
  // this report's.
  if (!facility.DispatchLock.TryEnter()) return false;
  // A dispatch that ended just now let the main thread go: it is frozen only if it still does not
  // answer now that no dispatch can start.
  // Shut-down asks this thread to end before it waits for it: a main thread waiting here is no
  // hang either.
  DWORD_PTR answer = 0;
  if (Terminated() || SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kStepMs, &answer) ||
      Terminated()) {
    facility.DispatchLock.Leave();
    return false;
  }
  bool reported = false;
  try {
    // Reserved before the main thread is held: nothing allocates while it is.
    auto stack = std::make_shared<TThreadStackCopy>();
    CONTEXT context{};
    TThreadExceptionState* state = CurrentThreadState();
    // The resume of the held thread passes the import stub by, which would wait for the threads
    // list's lock that the main thread may hold.
    if (state) state->InHandler = 1;
    const bool taken = stack->Take(facility.MainThreadHandle, &context);
    if (state) state->InHandler = 0;
    if (taken && context.Eip && context.Esp) {
      context.ContextFlags = kSavedContextFlags;
      const EFrozenApplication error(facility.Options->GetCustomizedText(kFrozenTextIndex));
      TRaisedException raised;
      raised.Object = &error;
      raised.Type = &typeid(error);
      raised.Address = context.Eip;
      raised.Stack = std::move(stack);
      DispatchException(raised, 0, kKindNotCaught, FacilityModule(), kDisplayDesktop, &context, context.Esp,
                        facility.MainStackTop, facility.MainThreadID);
      reported = true;
    }
  } catch (...) {
    facility.DispatchLock.Leave();
    throw;
  }
  facility.DispatchLock.Leave();
  return reported;
}

void StartFreezeThread() {
  const TFacility& facility = Facility();
  const TVidedoModuleOptionsEx* options = facility.Options.get();
  // The program's own freeze thread watches for the library whose options give way to the
  // program's: a second one would report the same hang on its own.
  if (facility.MainModuleForwards && options &&
      (options->Get(&TVidedoOptionsData::BehaviourSwitches) & kUseMainModuleOptions))
    return;
  TLockGuard lock(FreezeLock());
  if (IsHostedInIDE() || freezeThread || !options || !options->Get(&TVidedoOptionsData::FreezeCheck)) return;
  auto thread = std::make_unique<TFreezeThread>();
  thread->SetFreeOnTerminate(false);
  SetThreadPriority(thread->Handle(), THREAD_PRIORITY_NORMAL);
  thread->Resume();
  freezeThread = std::move(thread);
}

void StopFreezeThread() {
  if (IsHostedInIDE()) return;
  TLockGuard lock(FreezeLock());
  if (!freezeThread) return;
  // A library that stops in its entry point holds the loader's lock, without which the thread
  // cannot end: it is ended where it is.
  if (IsInLibraryEntryPoint()) TerminateThread(freezeThread->Handle(), 1);
  else freezeThread->Terminate();
  freezeThread->WaitFor();
  freezeThread.reset();
}

bool FreezeThreadRunning() {
  TLockGuard lock(FreezeLock());
  return freezeThread != nullptr;
}
