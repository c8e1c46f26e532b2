#include "crash/capture/handler/EHandlerEntries.h"

#include <windows.h>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EHook.h"
#include "crash/capture/handler/ERaiseHooks.h"
#include "crash/capture/system/ESyncThread.h"
#include "crash/capture/system/EThreadState.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/ExceptProc.h"
#include "rtl/PatchTargets.h"

namespace {

// The application's routines, as member functions of an object the facility does not know.
using THandleException = void(__attribute__((thiscall)) *)(void* self, void* sender, const std::exception_ptr& error);
using TShowException = void(__attribute__((thiscall)) *)(void* self, const Exception& error);

THandleException oldHandleException;
TShowException oldShowException;
TExceptProc previousExceptProc;
bool exceptProcInstalled = false;

void __attribute__((thiscall)) HandleExceptionEntry(void* self, void* sender, const std::exception_ptr& error) {
  // A failure of an event routine the handler handed over (or of a message answered while it
  // waits to be run) comes inside the report in progress: the program's own handling shows it.
  if (IsProcedurePending() || ExceptionManager(RaisedFromExceptionPtr(error), kDisplayDesktop, FacilityModule())) {
    TThreadExceptionState* state = CurrentThreadState();
    if (state) state->InApplicationHandler = 1;
    oldHandleException(self, sender, error);
    if (state) state->InApplicationHandler = 0;
  }
}

void __attribute__((thiscall)) ShowExceptionEntry(void* self, const Exception& error) {
  const TThreadExceptionState* state = ExistingThreadState();
  // Inside the report in progress as well, as the HandleException entry.
  if ((state && state->InApplicationHandler) || IsProcedurePending()) return oldShowException(self, error);
  TRaisedException raised;
  raised.Object = &error;
  raised.Type = &typeid(error);
  if (ExceptionManager(raised, kDisplayDesktop, FacilityModule())) oldShowException(self, error);
}

// Boundaries of a program without the GUI layer (whose application replaces this routine).
void FacilityExceptProc(std::exception_ptr error) {
  if (ExceptionManager(RaisedFromExceptionPtr(error), kDisplayAutomatic, FacilityModule()))
    ExceptProc::PassOn(previousExceptProc, error);
}

template <typename T>
void PatchTarget(TPatchTargetId id, T replacement, T& old, const char* name) {
  void* target = PatchTargets::Find(id);
  if (!target) return;  // not linked into this program: its entry is never called
  try {
    old = reinterpret_cast<T>(HookProcedure(target, reinterpret_cast<void*>(replacement), name));
  } catch (const EHookError&) {
    old = nullptr;
  }
}

}  // namespace

bool InstallHandlerEntries() {
  PatchTarget(TPatchTargetId::ApplicationHandleException, &HandleExceptionEntry, oldHandleException,
              "TApplication.HandleException");
  PatchTarget(TPatchTargetId::ApplicationShowException, &ShowExceptionEntry, oldShowException,
              "TApplication.ShowException");
  if (!exceptProcInstalled) {
    previousExceptProc = ExceptProc::Install(&FacilityExceptProc);
    exceptProcInstalled = true;
  }
  return true;
}

void RemoveHandlerEntries() {
  if (exceptProcInstalled) {
    ExceptProc::Install(previousExceptProc);
    exceptProcInstalled = false;
  }
}
