#include "crash/capture/handler/EImportStubs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EHook.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/snapshot/ERaiseSnapshot.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/system/EProgramKind.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EThreadState.h"
#include "crash/capture/system/EWebState.h"
#include "crash/capture/snapshot/EThreadsList.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Thread.h"

namespace {

using TRaiseException = void(WINAPI*)(DWORD, DWORD, DWORD, const ULONG_PTR*);
using TRtlUnwind = void(WINAPI*)(PVOID, PVOID, PEXCEPTION_RECORD, PVOID);
using TCreateThread = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
using TResumeThread = DWORD(WINAPI*)(HANDLE);
using TExitThread = void(WINAPI*)(DWORD);
using TWriteFile = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

// Looked up once with GetProcAddress: the import entries point at the hooks afterwards.
TRaiseException realRaiseException;
TRtlUnwind realRtlUnwind;
TCreateThread realCreateThread;
TResumeThread realResumeThread;
TExitThread realExitThread;
TWriteFile realWriteFile;
bool installed = false;

const char* const kFacilityThreadClasses[] = {"TExceptionThread", "TFreezeThread", "TSendDialogThread", "TSendThread"};

template <typename T>
void LookUp(HMODULE module, const char* name, T& routine) {
  routine = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool LookUpSystemRoutines() {
  if (realCreateThread) return true;
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  LookUp(kernel, "RaiseException", realRaiseException);
  LookUp(kernel, "RtlUnwind", realRtlUnwind);
  LookUp(kernel, "CreateThread", realCreateThread);
  LookUp(kernel, "ResumeThread", realResumeThread);
  LookUp(kernel, "ExitThread", realExitThread);
  LookUp(kernel, "WriteFile", realWriteFile);
  return realRaiseException && realRtlUnwind && realCreateThread && realResumeThread && realExitThread &&
         realWriteFile;
}

TVidedoThreadsList* ThreadsList() { return Facility().Installed ? Facility().Threads.get() : nullptr; }

// The stack pointer and the caller's frame at the entry of a stub whose frame is `frame`.
void SaveRaisePoint(const void* frame) {
  TThreadExceptionState* state = CurrentThreadState();
  if (!state) return;
  const auto* words = static_cast<const std::uint32_t*>(frame);
  state->RaiseStackPointer = reinterpret_cast<std::uint32_t>(words + 2);
  state->RaiseFrame = words[0];
}

void GeneralRaise(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments, bool notify) {
  if (code != kLanguageRaiseCode || flags != EXCEPTION_NONCONTINUABLE || argumentCount != 7 || !arguments) return;
  TThreadExceptionState* state = CurrentThreadState();
  if (!state) return;
  state->SavedStackPointer = state->RaiseStackPointer;
  for (int i = 0; i < 5; ++i) state->RaiseInfo[i] = static_cast<std::uint32_t>(arguments[i]);
  state->RaiseInfo[5] = state->RaiseFrame;
  state->RaiseInfo[6] = static_cast<std::uint32_t>(arguments[0]) - 5;
  NoteRaisedObject(reinterpret_cast<const void*>(arguments[1]));
  // A raise has no fault context: one kept from an earlier fault would stand for it.
  state->Context.ContextFlags = 0;
  std::memset(&state->ExceptionRecord, 0, sizeof state->ExceptionRecord);
  state->ExceptionRecord.ExceptionCode = code;
  state->ExceptionRecord.ExceptionFlags = flags;
  state->ExceptionRecord.ExceptionAddress = reinterpret_cast<void*>(arguments[0]);
  state->ExceptionRecord.NumberParameters = 7;
  for (int i = 0; i < 7; ++i) state->ExceptionRecord.ExceptionInformation[i] = arguments[i];
  if (notify) {
    TRaisedException raised;
    raised.Object = reinterpret_cast<const void*>(arguments[1]);
    raised.Type = ObjectClass(raised.Object);
    raised.Address = static_cast<std::uint32_t>(arguments[0]);
    raised.IsLanguageRaise = true;
    // Only objects the facility can name are dispatched: a foreign run-time's are not.
    if (raised.Type) NotifyRaise(raised, false);
  }
  ForwardGeneralRaise(code, flags, argumentCount, state->RaiseStackPointer, arguments);
}

void WINAPI RaiseExceptionStub(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments) {
  SaveRaisePoint(__builtin_frame_address(0));
  if (code == kThreadNamingCode && argumentCount == 4) return realRaiseException(code, flags, argumentCount, arguments);
  if (code == kDebuggerNotifyCode && flags == 0 && argumentCount == 2 && arguments &&
      IsReadableMemory(reinterpret_cast<const void*>(arguments[0]), 80) &&
      *reinterpret_cast<const std::uint32_t*>(arguments[0]) == 0x1003F && !IsDebuggerAttached())
    return;
  if (Facility().Installed) GeneralRaise(code, flags, argumentCount, arguments, true);
  realRaiseException(code, flags, argumentCount, arguments);
}

void WINAPI RtlUnwindStub(PVOID frame, PVOID target, PEXCEPTION_RECORD record, PVOID value) {
  SaveRaisePoint(__builtin_frame_address(0));
  if (Facility().Installed && record && IsReadableMemory(record, sizeof(EXCEPTION_RECORD)) &&
      record->ExceptionCode > 0xC0000004 && record->ExceptionCode <= 0xC000013A && record->ExceptionFlags == 2) {
    // A system exception unwound: the last exception's place, where a boundary that has no
    // object of its own to report asks for it (not a throw).
    SetLastException(record->ExceptionAddress, nullptr, false);
  }
  realRtlUnwind(frame, target, record, value);
}

// What a wrapped thread starts with: handed over on the heap, since a facility thread has no
// list entry to carry it.
struct TThreadStart {
  LPTHREAD_START_ROUTINE Routine;
  LPVOID Parameter;
};

DWORD WINAPI PlainThreadWrapper(LPVOID parameter) {
  const TThreadStart start = *static_cast<TThreadStart*>(parameter);
  HeapFree(GetProcessHeap(), 0, parameter);
  if (TVidedoThreadsList* list = ThreadsList()) {
    list->LockWrite();
    const int index = list->IndexOfThreadID(GetCurrentThreadId());
    if (index >= 0) list->EntryAt(index).StackTop = reinterpret_cast<std::uint32_t>(GetStackTop());
    list->UnlockWrite();
  }
  return start.Routine ? start.Routine(start.Parameter) : static_cast<DWORD>(-1);
}

HANDLE WINAPI CreateThreadStub(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                               LPVOID parameter, DWORD flags, LPDWORD threadId) {
  TVidedoThreadsList* list = ThreadsList();
  if (!list) return realCreateThread(attributes, stackSize, routine, parameter, flags, threadId);
  list->PurgeEnded();
  auto* start = static_cast<TThreadStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(TThreadStart)));
  if (!start) return realCreateThread(attributes, stackSize, routine, parameter, flags, threadId);
  *start = {routine, parameter};
  auto entry = std::make_unique<TVidedoThreadEntry>();
  entry->Parameter = reinterpret_cast<std::uint32_t>(parameter);
  entry->StartAddress = reinterpret_cast<void*>(routine);
  // The run-time's threads carry their object; its class is final only once the constructor
  // that made the thread has returned, so the class test waits for the first resume.
  if (routine == TThread::StartRoutine()) {
    entry->ThreadFunc = reinterpret_cast<void*>(routine);
    entry->ThreadObject = static_cast<TObject*>(parameter);
  }
  DWORD localId = 0;
  DWORD* idOut = threadId ? threadId : &localId;
  // Always suspended, so that the entry is in the list before the thread runs; the caller's
  // other flags (a stack reservation) are kept.
  const HANDLE thread =
      realCreateThread(attributes, stackSize, &PlainThreadWrapper, start, flags | CREATE_SUSPENDED, idOut);
  if (!thread) {
    HeapFree(GetProcessHeap(), 0, start);
    return nullptr;
  }
  entry->ThreadID = *idOut;
  if (entry->SetHandle(thread)) {
    if (const auto forward = MainModuleExport<decltype(&DazideRud_CallCreateThread)>("DazideRud_CallCreateThread"))
      forward(entry.get());
    list->LockWrite();
    list->NewEntry() = std::move(*entry);
    list->UnlockWrite();
  }
  if (!(flags & CREATE_SUSPENDED)) ResumeThread(thread);
  return thread;
}

// The caller's stack from its current position up to its top: the creator stack that
// reports show with the thread.
std::shared_ptr<const TStackBytes> CopyCurrentStack() {
  const auto* from = static_cast<const std::uint8_t*>(__builtin_frame_address(0));
  const auto* top = static_cast<const std::uint8_t*>(GetStackTop());
  if (from >= top || !IsReadableMemory(from, static_cast<std::size_t>(top - from))) return nullptr;
  return std::make_shared<const TStackBytes>(from, top);
}

// The facility's own thread of the handle leaves the list; answers whether the handle is one.
bool DropFacilityThread(TVidedoThreadsList& list, HANDLE thread) {
  const int index = list.IndexOfHandle(thread);
  if (index < 0 || !list.EntryAt(index).ThreadObject || !IsFacilityThreadObject(list.EntryAt(index).ThreadObject))
    return false;
  list.Delete(index);
  return true;
}

DWORD WINAPI ResumeThreadStub(HANDLE thread) {
  TVidedoThreadsList* list = ThreadsList();
  const TThreadExceptionState* state = ExistingThreadState();
  // The handler's own suspend and resume of other threads must not overwrite their creator
  // stacks; nor may it wait for the list lock a suspended thread may hold. A thread of the
  // facility it starts (a delivery's) still leaves the list, when the lock is free.
  if (list && state && state->InHandler) {
    if (list->TryLockWrite()) {
      DropFacilityThread(*list, thread);
      list->UnlockWrite();
    }
  } else if (list) {
    // What the main module's facility is handed, outside this list's lock (its export takes its
    // own list's).
    TVidedoThreadEntry resumed;
    bool forward = false;
    list->LockWrite();
    const int index = list->IndexOfHandle(thread);
    if (index >= 0 && !DropFacilityThread(*list, thread)) {
      TVidedoThreadEntry& entry = list->EntryAt(index);
      entry.ResumerID = GetCurrentThreadId();
      entry.StackCopy = CopyCurrentStack();
      resumed = entry;
      forward = true;
    }
    list->UnlockWrite();
    if (forward)
      if (const auto resume = MainModuleExport<decltype(&DazideRud_CallResumeThread)>("DazideRud_CallResumeThread"))
        resume(thread, &resumed);
  }
  return realResumeThread(thread);
}

void WINAPI ExitThreadStub(DWORD exitCode) {
  if (TVidedoThreadsList* list = ThreadsList()) list->DeleteCurrentThread();
  if (const auto forward = MainModuleExport<decltype(&DazideRud_CallExitThread)>("DazideRud_CallExitThread"))
    forward();
  realExitThread(exitCode);
}

// A CGI program answers its request on its standard output: what it wrote there last is the page
// its client was reading when it failed.
BOOL WINAPI WriteFileStub(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (Facility().Installed && buffer) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    try {
      if (output && output != INVALID_HANDLE_VALUE && file == output && IsCGIApplication())
        CaptureLastHTMLPage(buffer, count, false);
    } catch (...) {
      // Without memory for a copy the page is not kept; the write itself goes on.
    }
  }
  return realWriteFile(file, buffer, count, written, overlapped);
}

struct THookedImport {
  const char* name;
  void* replacement;
};

const THookedImport kImports[] = {
    {"RaiseException", reinterpret_cast<void*>(&RaiseExceptionStub)},
    {"RtlUnwind", reinterpret_cast<void*>(&RtlUnwindStub)},
    {"CreateThread", reinterpret_cast<void*>(&CreateThreadStub)},
    {"ResumeThread", reinterpret_cast<void*>(&ResumeThreadStub)},
    {"ExitThread", reinterpret_cast<void*>(&ExitThreadStub)},
    {"WriteFile", reinterpret_cast<void*>(&WriteFileStub)},
};

// Every loaded module's file name: the import hooks reach each of them.
std::vector<std::string> LoadedModuleNames() {
  TVidedoModulesList modules;
  modules.FillModulesList(true);
  std::vector<std::string> names;
  for (int i = 0; i < modules.Count(); ++i) names.push_back(modules.EntryAt(i)->FileName);
  return names;
}

// Another module's entry as this module keeps it: its stack copy and handle are this module's
// own, since that module may be unloaded while the entry stays here (freeing its copy would
// then run code that is gone).
TVidedoThreadEntry OwnCopyOf(const TVidedoThreadEntry& entry) {
  TVidedoThreadEntry copy;
  copy.ThreadID = entry.ThreadID;
  copy.ResumerID = entry.ResumerID;
  copy.InitialMark = entry.InitialMark;
  copy.ThreadObject = entry.ThreadObject;
  copy.StackTop = entry.StackTop;
  copy.SavedExecute = entry.SavedExecute;
  copy.ThreadFunc = entry.ThreadFunc;
  copy.StartAddress = entry.StartAddress;
  copy.Parameter = entry.Parameter;
  if (entry.StackCopy) copy.StackCopy = std::make_shared<const TStackBytes>(*entry.StackCopy);
  copy.SetHandle(entry.OwnHandle ? static_cast<HANDLE>(entry.OwnHandle.get()) : entry.Handle);
  copy.Handle = entry.Handle;
  return copy;
}

}  // namespace

bool IsFacilityThreadObject(const void* threadObject) {
  static const std::vector<std::string> names(std::begin(kFacilityThreadClasses), std::end(kFacilityThreadClasses));
  return InheritsFromAny(threadObject, names);
}

bool InstallImportStubs() {
  if (!LookUpSystemRoutines()) return false;
  if (installed) return true;
  const std::vector<std::string> modules = LoadedModuleNames();
  for (const THookedImport& hook : kImports) {
    void* old = nullptr;
    // A module that does not import a routine (ours does not import RtlUnwind) is passed over.
    HookImportInModules(modules, "kernel32.dll", true, old, hook.replacement, hook.name);
  }
  installed = true;
  return true;
}

void RemoveImportStubs() {
  // EHookDone takes the import hooks off with the others; the stubs pass through meanwhile,
  // since they read only the flags and lists shut-down clears last.
  installed = false;
}

void ForwardGeneralRaise(DWORD code, DWORD flags, DWORD argumentCount, std::uint32_t stackPointer,
                         const ULONG_PTR* arguments) {
  if (const auto forward = MainModuleExport<decltype(&DazideRud_CallGeneralRaise)>("DazideRud_CallGeneralRaise"))
    forward(code, flags, argumentCount, stackPointer, arguments);
}

extern "C" {
void __stdcall DazideRud_CallCreateThread(const TVidedoThreadEntry* entry) {
  TVidedoThreadsList* list = ThreadsList();
  if (!list || !entry) return;
  TVidedoThreadEntry copy = OwnCopyOf(*entry);
  list->PurgeEnded();
  list->LockWrite();
  list->NewEntry() = std::move(copy);
  list->UnlockWrite();
}

void __stdcall DazideRud_CallResumeThread(HANDLE thread, const TVidedoThreadEntry* entry) {
  TVidedoThreadsList* list = ThreadsList();
  const TThreadExceptionState* state = ExistingThreadState();
  if (!list || !entry || (state && state->InHandler)) return;
  TVidedoThreadEntry copy = OwnCopyOf(*entry);
  copy.SimpleCopy = true;
  list->LockWrite();
  const int index = list->IndexOfHandle(thread);
  if (index >= 0) list->EntryAt(index) = std::move(copy);
  list->UnlockWrite();
}

void __stdcall DazideRud_CallExitThread() {
  if (TVidedoThreadsList* list = ThreadsList()) list->DeleteCurrentThread();
}

void __stdcall DazideRud_CallGeneralRaise(DWORD code, DWORD flags, DWORD argumentCount, std::uint32_t stackPointer,
                                          const ULONG_PTR* arguments) {
  if (!Facility().Installed) return;
  if (TThreadExceptionState* state = CurrentThreadState()) state->RaiseStackPointer = stackPointer;
  GeneralRaise(code, flags, argumentCount, arguments, false);
}
}
