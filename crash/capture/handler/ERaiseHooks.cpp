#include "crash/capture/handler/ERaiseHooks.h"

#include <cxxabi.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>

#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EHook.h"
#include "crash/capture/handler/EImportStubs.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/snapshot/ERaiseSnapshot.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EThreadState.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Exception.h"
#include "rtl/OwnCode.h"

namespace {

using TCxaThrow = decltype(&abi::__cxa_throw);
using TDestructor = void(__attribute__((thiscall)) *)(void*);
using TCxaRethrow = void (*)();
using TCxaEndCatch = void (*)();
using TCxaFreeException = void (*)(void*);

TCxaThrow oldThrow;
TCxaRethrow oldRethrow;
TCxaEndCatch oldEndCatch;
TCxaFreeException oldFreeException;
PVOID vectoredHandler;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter;
std::terminate_handler previousTerminate;
void (*previousAbort)(int);
bool filterInstalled = false;
// The object the exported exception-object routine made last: this module's, so it stays here
// until the next call or shut-down.
std::unique_ptr<Exception> exportedObject;

constexpr std::uint32_t kStackCopyLimit = 102400;
// Behaviour switch of the options: handled exceptions are reported at the end of their catch.
constexpr std::uint16_t kReportHandledExceptions = 0x100;

// Read where it is needed: the options can change while the program runs.
bool ReportsHandled() {
  const TFacility& facility = Facility();
  const TVidedoModuleOptionsEx* options = facility.Options.get();
  return facility.Enabled && options &&
         (options->Get(&TVidedoOptionsData::BehaviourSwitches) & kReportHandledExceptions) != 0;
}

std::uint32_t StackTop() { return reinterpret_cast<std::uint32_t>(GetStackTop()); }

// The thrown object of an exception_ptr (libstdc++ holds nothing else).
const void* ObjectOf(const std::exception_ptr& error) {
  const void* object;
  static_assert(sizeof(error) == sizeof(object));
  std::memcpy(&object, &error, sizeof object);
  return object;
}

// The raise as the thread's store saw it, when that store holds this object.
TRaisedException RaisedFromState(const void* object, const std::type_info* type) {
  TRaisedException raised;
  raised.Object = object;
  raised.Type = type;
  if (const TThreadExceptionState* state = ExistingThreadState(); state && state->ThrownObject == object) {
    raised.Address = state->ThrowAddress;
    raised.IsLanguageRaise = state->RaiseInfo[1] == reinterpret_cast<std::uint32_t>(object);
  }
  return raised;
}

// Keeps the stack of a raise when handled exceptions are reported: by the time the catch ends,
// the raising frames are gone.
void CopyRaisingStack(TThreadExceptionState& state, std::uint32_t stackPointer) {
  const std::uint32_t top = StackTop();
  if (stackPointer >= top) return;
  if (!state.HandledStack)
    state.HandledStack = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, kStackCopyLimit, MEM_COMMIT, PAGE_READWRITE));
  if (!state.HandledStack) return;
  const std::uint32_t size = std::min(top - stackPointer, kStackCopyLimit);
  std::memcpy(state.HandledStack + kStackCopyLimit - size, reinterpret_cast<const void*>(stackPointer), size);
  state.HandledStackSize = size;
}

// A C++ raise: object, type and the raising call's return address, the stack still live.
void NoteRaise(const void* object, const std::type_info* type, std::uint32_t returnAddress, std::uint32_t stackPointer,
               std::uint32_t frame) {
  TThreadExceptionState* state = CurrentThreadState();
  if (!state) {
    RecordLastException(object, reinterpret_cast<const void*>(returnAddress), true);
    return;
  }
  TRaisedException raised;
  raised.Object = object;
  raised.Type = type;
  if (state->ConvertingFault) {
    // The throw of a converted fault: reported where the fault was.
    state->ConvertingFault = 0;
    raised.Address = reinterpret_cast<std::uint32_t>(state->ExceptionRecord.ExceptionAddress);
    raised.Record = &state->ExceptionRecord;
    state->SavedStackPointer = state->Context.Esp;
  } else {
    raised.Address = returnAddress;
    raised.IsLanguageRaise = true;
    state->RaiseStackPointer = stackPointer;
    state->SavedStackPointer = stackPointer;
    state->RaiseFrame = frame;
    state->Context.ContextFlags = 0;
  }
  // The flag: the last raise of this module came from a throw (not from a fault made into an
  // exception).
  RecordLastException(object, reinterpret_cast<const void*>(raised.Address), raised.IsLanguageRaise);
  // The raising stack, for a report made once the raising frames are gone.
  SaveRaiseStackSnapshot(reinterpret_cast<const void*>(raised.Address), raised.IsLanguageRaise,
                         state->SavedStackPointer, raised.IsLanguageRaise ? frame : state->Context.Ebp);
  NoteRaisedObject(object);
  state->ThrownObject = const_cast<void*>(object);
  state->ThrownType = type;
  state->ThrowAddress = raised.Address;
  state->RaiseInfo[0] = raised.Address;
  state->RaiseInfo[1] = raised.IsLanguageRaise ? reinterpret_cast<std::uint32_t>(object) : 0;
  if (ReportsHandled()) CopyRaisingStack(*state, stackPointer);
  // The main module's facility learns of the raise before any report of it is handed over.
  if (raised.IsLanguageRaise) {
    const ULONG_PTR arguments[7] = {raised.Address, reinterpret_cast<ULONG_PTR>(object), frame};
    ForwardGeneralRaise(kLanguageRaiseCode, EXCEPTION_NONCONTINUABLE, 7, stackPointer, arguments);
  }
  NotifyRaise(raised, true);
}

// The stack pointer at the hook's entry: the raising call's arguments start there.
#define ENTRY_STACK_POINTER() (reinterpret_cast<std::uint32_t>(__builtin_frame_address(0)) + 8)
#define RETURN_ADDRESS() reinterpret_cast<std::uint32_t>(__builtin_return_address(0))
// The raising routine's frame pointer, as the hook's prologue saved it.
#define CALLER_FRAME() (*static_cast<const std::uint32_t*>(__builtin_frame_address(0)))

extern "C" [[noreturn]] void ThrowHook(void* object, std::type_info* type, TDestructor destructor) {
  NoteRaise(object, type, RETURN_ADDRESS(), ENTRY_STACK_POINTER(), CALLER_FRAME());
  oldThrow(object, type, destructor);
  __builtin_unreachable();
}

extern "C" [[noreturn]] void RethrowHook() {
  const std::exception_ptr current = std::current_exception();
  if (current) {
    NoteRaise(ObjectOf(current), current.__cxa_exception_type(), RETURN_ADDRESS(), ENTRY_STACK_POINTER(),
              CALLER_FRAME());
    // The catch that rethrows ends on the way out: that end is no handling.
    if (TThreadExceptionState* state = ExistingThreadState()) state->RethrownObject = ObjectOf(current);
  }
  oldRethrow();
  __builtin_unreachable();
}

void ReportHandled(const void* object) {
  TThreadExceptionState* state = ExistingThreadState();
  if (!state || !Facility().Enabled || IsThreadExcluded(GetCurrentThreadId())) return;
  const std::exception_ptr current = std::current_exception();
  const TRaisedException raised = RaisedFromState(object, current.__cxa_exception_type());
  std::string className, message;
  DescribeException(raised, className, message);
  if (className.compare(0, kLastHandledClassSize - 1, state->LastHandledClass) == 0 &&
      raised.Address == state->LastHandledAddress)
    return;
  std::uint32_t stackPointer = 0, stackTop = 0;
  if (state->HandledStack && state->ThrownObject == object) {
    stackTop = reinterpret_cast<std::uint32_t>(state->HandledStack) + kStackCopyLimit;
    stackPointer = stackTop - state->HandledStackSize;
  }
  DispatchException(raised, 1, kKindNotCaught, FacilityModule(), kDisplayAutomatic, nullptr, stackPointer, stackTop);
  std::strncpy(state->LastHandledClass, className.c_str(), kLastHandledClassSize - 1);
  state->LastHandledAddress = raised.Address;
}

// The end of a catch: the exception was handled, and whatever the catch did with it (the
// application's own handling among them) has run.
extern "C" void EndCatchHook() {
  if (ReportsHandled()) {
    const DWORD lastError = GetLastError();
    try {
      const std::exception_ptr current = std::current_exception();
      TThreadExceptionState* state = ExistingThreadState();
      const void* object = current ? ObjectOf(current) : nullptr;
      if (state && object && state->RethrownObject == object) state->RethrownObject = nullptr;
      else if (object) ReportHandled(object);
    } catch (...) {
      // A report that failed must not change what the program does after its catch.
    }
    SetLastError(lastError);
  }
  oldEndCatch();
}

extern "C" void FreeExceptionHook(void* object) {
  // The object is gone: nothing may point at it any more.
  ForgetLastException(object);
  if (TThreadExceptionState* state = ExistingThreadState()) {
    if (state->ThrownObject == object) state->ThrownObject = nullptr;
    if (state->DispatchedObject == object) state->DispatchedObject = nullptr;
  }
  oldFreeException(object);
}

// Runs in place of the faulting instruction, as if called from it: the unwinder then finds the
// handlers and clean-ups that cover that instruction.
[[noreturn]] __attribute__((noinline)) void RaiseConvertedFault() {
  const TThreadExceptionState* state = CurrentThreadState();
  const EXCEPTION_RECORD record = state->ExceptionRecord;
  std::string className, message;
  DescribeSystemException(record, className, message);
  switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
      throw EAccessViolation(message);
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      throw EDivByZero(message);
    case EXCEPTION_INT_OVERFLOW:
      throw EIntOverflow(message);
    default:
      throw EPrivilege(message);
  }
}

bool IsConvertible(DWORD code) {
  return code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_INT_DIVIDE_BY_ZERO || code == EXCEPTION_INT_OVERFLOW ||
         code == EXCEPTION_PRIV_INSTRUCTION;
}

// The thread's store of a system exception: the record, and the context when there is one.
void KeepSystemException(TThreadExceptionState& state, const EXCEPTION_RECORD& record, const CONTEXT* context) {
  state.ExceptionRecord = record;
  if (context) {
    std::memcpy(&state.Context, context, kSavedContextSize);
    state.Context.ContextFlags = kSavedContextFlags;
    state.SavedStackPointer = context->Esp;
  } else {
    state.Context.ContextFlags = 0;
    state.SavedStackPointer = 0;
  }
}

LONG CALLBACK FirstChanceHandler(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  // Errors and breakpoints only: informational codes (debug output, thread names) pass.
  if ((code & 0xC0000000u) != 0xC0000000u && code != EXCEPTION_BREAKPOINT) return EXCEPTION_CONTINUE_SEARCH;
  TThreadExceptionState* state = CurrentThreadState();
  if (!state) return EXCEPTION_CONTINUE_SEARCH;
  KeepSystemException(*state, *record, info->ContextRecord);
  // Also on the handler's thread: its protected steps catch what it raises.
  if (!IsConvertible(code) || !IsOwnCodeAddress(record->ExceptionAddress)) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT& context = *info->ContextRecord;
  // One past the faulting instruction: the unwinder looks up the byte before a return address.
  context.Esp -= 4;
  *reinterpret_cast<DWORD*>(context.Esp) = context.Eip + 1;
  context.Eip = reinterpret_cast<DWORD>(&RaiseConvertedFault);
  state->ConvertingFault = 1;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The end of a thread or of the program after a failure nobody caught.
[[noreturn]] void EndAfterFailure() {
  if (GetCurrentThreadId() == Facility().MainThreadID) {
    // Failures that came before this one are not lost with the process.
    WriteReportsBeforeEnd();
    TerminateProcess(GetCurrentProcess(), 1);
  }
  // Through the import, so the thread leaves the threads list.
  ExitThread(1);
}

void DispatchSystemException(EXCEPTION_POINTERS* info, DWORD threadId, std::uint32_t stackTop,
                             const std::function<void()>& answerSender = {}) {
  TRaisedException raised;
  raised.Record = info->ExceptionRecord;
  raised.Address = reinterpret_cast<std::uint32_t>(info->ExceptionRecord->ExceptionAddress);
  DispatchException(raised, 0, kKindNotCaught, FacilityModule(), kDisplayAutomatic, info->ContextRecord,
                    info->ContextRecord->Esp, stackTop, threadId, nullptr, answerSender);
}

// A thread made at start-up that reports a stack overflow for the thread that has no stack
// left to do it: the overflowing thread hands over its exception and waits.
struct TOverflowReporter {
  HANDLE Thread = nullptr;
  HANDLE Request = nullptr;
  HANDLE Done = nullptr;
  // The report waits for a turn another thread holds: the overflowing thread answers the sender
  // of the message it is in, which only it can.
  HANDLE AnswerSender = nullptr;
  EXCEPTION_POINTERS* Info = nullptr;
  DWORD ThreadID = 0;
  std::uint32_t StackTop = 0;
  std::atomic<bool> Stopping{false};
};
TOverflowReporter overflow;

DWORD WINAPI OverflowReporterProc(LPVOID) {
  while (WaitForSingleObject(overflow.Request, INFINITE) == WAIT_OBJECT_0 && !overflow.Stopping) {
    // In the overflowing thread's place, which may be a turn that thread was waiting for: the
    // reports that wait lower on its stack come next, since it never goes back to them.
    DispatchSystemException(overflow.Info, overflow.ThreadID, overflow.StackTop,
                            [] { SetEvent(overflow.AnswerSender); });
    WriteWaitingReports(overflow.ThreadID);
    SetEvent(overflow.Done);
  }
  return 0;
}

void StartOverflowReporter() {
  if (overflow.Thread) return;
  overflow.Request = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  overflow.Done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  overflow.AnswerSender = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  overflow.Stopping = false;
  overflow.Thread = CreateThread(nullptr, 0, &OverflowReporterProc, nullptr, 0, nullptr);
}

void StopOverflowReporter() {
  if (!overflow.Thread) return;
  // A library that stops in its entry point holds the loader's lock, without which the thread
  // cannot end: it is ended where it waits. Anywhere else it is asked to end and waited for
  // (ended while it ends, it could leave the loader's lock held).
  if (IsInLibraryEntryPoint()) {
    TerminateThread(overflow.Thread, 1);
  } else {
    overflow.Stopping = true;
    SetEvent(overflow.Request);
  }
  WaitForSingleObject(overflow.Thread, INFINITE);
  for (HANDLE* handle : {&overflow.Thread, &overflow.Request, &overflow.Done, &overflow.AnswerSender}) {
    CloseHandle(*handle);
    *handle = nullptr;
  }
}

LONG WINAPI FinalFilter(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW && overflow.Thread) {
    overflow.Info = info;
    overflow.ThreadID = GetCurrentThreadId();
    overflow.StackTop = StackTop();
    ResetEvent(overflow.AnswerSender);
    SetEvent(overflow.Request);
    const HANDLE events[2] = {overflow.Done, overflow.AnswerSender};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
      if (InSendMessage()) ReplyMessage(0);
  } else {
    DispatchSystemException(info, 0, StackTop());
  }
  EndAfterFailure();
}

// abort() of the C run-time: reported before the run-time ends the program with exit code 3.
void AbortHandler(int) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = kAbnormalTerminationCode;
  record.ExceptionAddress = __builtin_return_address(0);
  TRaisedException raised;
  raised.Record = &record;
  raised.Address = reinterpret_cast<std::uint32_t>(record.ExceptionAddress);
  DispatchException(raised, 0, kKindNotCaught, FacilityModule(), kDisplayAutomatic, nullptr,
                    reinterpret_cast<std::uint32_t>(__builtin_frame_address(0)), StackTop());
}

// An exception nothing catches ends here with its raising stack still in place (the search
// found no handler, so nothing was unwound).
void TerminateHandler() {
  const TRaisedException raised = RaisedFromExceptionPtr(std::current_exception());
  const TThreadExceptionState* state = ExistingThreadState();
  // Reported at its raise already when the search there found no handler.
  if (bool reported = true; !TakeDispatchedAnswer(raised.Object, reported))
    DispatchException(raised, 0, kKindNotCaught, FacilityModule(), kDisplayAutomatic, nullptr,
                      state ? state->SavedStackPointer : 0, StackTop());
  EndAfterFailure();
}

template <typename T>
bool Patch(T routine, T replacement, T& old, const char* name) {
  try {
    old = reinterpret_cast<T>(
        HookProcedure(reinterpret_cast<void*>(routine), reinterpret_cast<void*>(replacement), name));
    return true;
  } catch (const EHookError&) {
    return false;
  }
}

void ForgetExportedObject() {
  ForgetLastException(exportedObject.get());
  exportedObject.reset();
}

}  // namespace

bool InstallRaiseHooks() {
  bool all = true;
  all &= Patch<TCxaThrow>(&abi::__cxa_throw, &ThrowHook, oldThrow, "__cxa_throw");
  all &= Patch<TCxaRethrow>(&abi::__cxa_rethrow, &RethrowHook, oldRethrow, "__cxa_rethrow");
  all &= Patch<TCxaEndCatch>(&abi::__cxa_end_catch, &EndCatchHook, oldEndCatch, "__cxa_end_catch");
  all &= Patch<TCxaFreeException>(&abi::__cxa_free_exception, &FreeExceptionHook, oldFreeException,
                                  "__cxa_free_exception");
  // Last in the chain: a guarded read's own handler, added at any time, comes first.
  if (!vectoredHandler) vectoredHandler = AddVectoredExceptionHandler(0, &FirstChanceHandler);
  if (!filterInstalled) {
    StartOverflowReporter();
    previousFilter = SetUnhandledExceptionFilter(&FinalFilter);
    previousAbort = std::signal(SIGABRT, &AbortHandler);
    previousTerminate = std::set_terminate(&TerminateHandler);
    filterInstalled = true;
  }
  return all && vectoredHandler;
}

void RemoveRaiseHooks() {
  if (filterInstalled) {
    std::set_terminate(previousTerminate);
    std::signal(SIGABRT, previousAbort);
    SetUnhandledExceptionFilter(previousFilter);
    StopOverflowReporter();
    filterInstalled = false;
  }
  if (vectoredHandler) RemoveVectoredExceptionHandler(vectoredHandler);
  vectoredHandler = nullptr;
  ForgetExportedObject();
  // The code patches go with EHookDone; their trampolines stay callable.
}

TRaisedException LastRaised() {
  TRaisedException raised;
  const TLastException last = GetLastException();
  raised.Object = last.Object;
  raised.Type = raised.Object ? ObjectClass(raised.Object) : nullptr;
  raised.Address = raised.Type ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(last.Address)) : 0;
  if (!raised.Type) raised.Object = nullptr;
  return raised;
}

bool LastLanguageRaise() { return GetLastException().Flag; }

TRaisedException RaisedFromExceptionPtr(const std::exception_ptr& error) {
  if (!error) return {};
  return RaisedFromState(ObjectOf(error), error.__cxa_exception_type());
}

extern "C" {
void* __stdcall DazideRud_CallExceptObject(const EXCEPTION_RECORD* record, const CONTEXT* context, BOOL notify) {
  try {
    if (!record || !IsReadableMemory(record, sizeof *record)) return exportedObject.get();
    // The object made before is the previous failure's: gone first, its place may come back.
    ForgetExportedObject();
    exportedObject = MakeExceptionObject(*record);
    TThreadExceptionState* state = CurrentThreadState();
    if (record->ExceptionCode == kThreadNamingCode || !state) return exportedObject.get();
    KeepSystemException(*state, *record, context && IsReadableMemory(context, kSavedContextSize) ? context : nullptr);
    NoteRaisedObject(exportedObject.get());
    TRaisedException raised;
    raised.Object = exportedObject.get();
    raised.Type = raised.Object ? &typeid(*exportedObject) : nullptr;
    raised.Address = reinterpret_cast<std::uint32_t>(record->ExceptionAddress);
    raised.Record = &state->ExceptionRecord;
    if (GetCurrentThreadId() == Facility().MainThreadID) {
      SetLastException(reinterpret_cast<const void*>(raised.Address), raised.Object, false);
    } else if (notify) {
      NotifyRaise(raised, false);
    }
    if (const auto forward = MainModuleExport<decltype(&DazideRud_CallExceptObject)>("DazideRud_CallExceptObject"))
      forward(record, context, FALSE);
  } catch (...) {
    // The caller gets what there is: its own handling goes on.
  }
  return exportedObject.get();
}

BOOL __stdcall DazideRud_LastDelphiException() { return LastLanguageRaise() ? TRUE : FALSE; }
}
