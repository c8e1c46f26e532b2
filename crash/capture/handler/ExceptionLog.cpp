#include "crash/capture/handler/ExceptionLog.h"

#include <algorithm>
#include <iterator>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EDispatchTurn.h"
#include "crash/capture/base/EOptionsStream.h"
#include "crash/capture/debuginfo/EDebugData.h"
#include "crash/capture/snapshot/EDebugInfo.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EFreeze.h"
#include "crash/capture/handler/EHandlerEntries.h"
#include "crash/capture/handler/EHook.h"
#include "crash/capture/handler/EImportStubs.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/handler/EModuleOptions.h"
#include "crash/capture/handler/EIsapiEntry.h"
#include "crash/capture/handler/ELeakReport.h"
#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/snapshot/EModuleData.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/handler/ERaiseHooks.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/system/EStackCopyHeap.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EThreadState.h"
#include "crash/capture/snapshot/EThreadsList.h"
#include "rtl/Exception.h"
#include "rtl/FileNames.h"

namespace {
int nesting = 0;

// The facility's own units (its source files), listed by the build.
constexpr const char* kOwnUnitNames[] = {
#include "EOwnUnits.inc"
};
constexpr TUnitNames kOwnUnits{kOwnUnitNames, std::size(kOwnUnitNames)};

// Start-up went through: only then does the outermost shut-down undo it.
bool started = false;

// Sets installed when the module carries the facility's data and the facility starts.
void StartUp(bool& installed) {
  TFacility& facility = Facility();
  const HMODULE program = GetModuleHandleA(nullptr);
  // Known before this module's own data is looked at: a library built without the facility's
  // data still hands its exceptions to the program's facility.
  facility.MainModuleForwards = program != FacilityModule() && DataBlockVersionOf(program) >= kOptionsStreamVersion;
  TVDDataBlock block;
  // A module built without the facility's data runs without it: nothing hooked, no thread, no
  // list.
  if (!ReadModuleDataBlock(FacilityModule(), false, block)) return;
  installed = true;
  EThreadStateInit();
  CurrentThreadState();
  // Made now: the thread hooks copy stacks into it while another thread is held.
  StackCopyHeap();
  ECoreInit();
  EHookInit();
  // Modules that carry a map file, TD32 or JDBG data beside or inside them resolve through those.
  InstallDebugInfoReaders();
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  facility.StartFolder = folder;
  facility.StartTime = Now();
  facility.Modules = std::make_unique<TVidedoModulesList>();
  facility.Options = std::make_unique<TVidedoModuleOptionsEx>(ExtractFileName(GetModuleFileNameText(FacilityModule())));
  LoadBlockOptions(block, *facility.Options);
  facility.HandlerOptions = std::make_unique<TVidedoModuleOptionsEx>("");
  facility.MainStackTop = reinterpret_cast<std::uint32_t>(GetStackTop());
  facility.MainThreadID = GetCurrentThreadId();
  const HANDLE process = GetCurrentProcess();
  // Suspend and resume, context, query information.
  DuplicateHandle(process, GetCurrentThread(), process, &facility.MainThreadHandle, 0x4A, FALSE, 0);
  facility.Threads = std::make_unique<TVidedoThreadsList>();
  {
    TVidedoThreadEntry& main = facility.Threads->NewEntry();
    main.ThreadID = facility.MainThreadID;
    main.SetHandle(GetCurrentThread());
    main.Handle = facility.MainThreadHandle;
    main.StackTop = facility.MainStackTop;
  }
  facility.HandlerCache.Clear();
  SetHiddenUnits(&kOwnUnits);
  EExceptionManagerInit();
  EEventsInit();
  OpenDispatchTurns();
  facility.Enabled = true;
  facility.Installed = true;
  InstallRaiseHooks();
  InstallImportStubs();
  InstallIsapiEntry();
  InstallHandlerEntries();
  StartFreezeThread();
  // What the program's static data and the facility hold from here on is no leak of the run.
  Internal_MarkLeaks();
}

// New dispatches are refused and the reports already queued are made; then the facility is
// disabled, under the dispatch lock (no handler runs meanwhile); the hooks then pass through;
// only then is anything freed.
void ShutDown() {
  TFacility& facility = Facility();
  Internal_UnmarkLeaks();
  // Its report may still be running: it ends before anything it uses goes.
  StopFreezeThread();
  StopDispatches();
  {
    TLockGuard lock(facility.DispatchLock);
    facility.Enabled = false;
    facility.Installed = false;
    facility.MainModuleForwards = false;
  }
  RemoveHandlerEntries();
  RemoveRaiseHooks();
  RemoveImportStubs();
  EHookDone();
  // A stub that read the list before the switch holds the list lock while it uses it.
  if (facility.Threads) {
    facility.Threads->LockWrite();
    facility.Threads->UnlockWrite();
  }
  EEventsDone();
  EExceptionManagerDone();
  facility.Threads.reset();
  facility.HandlerOptionsInForce = false;
  facility.HandlerOptions.reset();
  SetHiddenUnits(nullptr);
  facility.Options.reset();
  facility.Modules.reset();
  if (facility.MainThreadHandle) CloseHandle(facility.MainThreadHandle);
  facility.MainThreadHandle = nullptr;
  {
    TLockGuard lock(facility.ExcludedLock);
    facility.ExcludedThreads.clear();
  }
  ECoreDone();
}
}  // namespace

extern "C" IMAGE_DOS_HEADER __ImageBase;

HMODULE FacilityModule() { return reinterpret_cast<HMODULE>(&__ImageBase); }

const TUnitNames& OwnUnitNames() { return kOwnUnits; }

TFacility& Facility() {
  static TFacility facility;
  return facility;
}

TVidedoModuleOptionsEx& CurrentDazideRudOptions() {
  TFacility& facility = Facility();
  const std::string text = "\r\nCannot use 'CurrentDazideRudOptions' function in module \"" +
                           GetModuleFileNameText(FacilityModule()) +
                           "\" without activate DazideRud.\r\nTo activate DazideRud use the new IDE \"Project/"
                           "DazideRud Options...\" menu.";
  if (!facility.Modules) AssertionFailed(text, "ExceptionLog", 16050);
  if (!facility.Options) AssertionFailed(text, "ExceptionLog", 16053);
  return *facility.Options;
}

TVidedoModuleOptionsEx* CurrentOptions() {
  TFacility& facility = Facility();
  return facility.HandlerOptionsInForce ? facility.HandlerOptions.get() : facility.Options.get();
}

bool IsThreadExcluded(DWORD threadId) {
  TFacility& facility = Facility();
  TLockGuard lock(facility.ExcludedLock);
  return std::find(facility.ExcludedThreads.begin(), facility.ExcludedThreads.end(), threadId) !=
         facility.ExcludedThreads.end();
}

bool IsInLibraryEntryPoint() { return IsModuleDLL(FacilityModule()) && IsLoaderLockHeld(); }

void ExcludeThread(DWORD threadId, bool excluded) {
  TFacility& facility = Facility();
  TLockGuard lock(facility.ExcludedLock);
  auto& list = facility.ExcludedThreads;
  list.erase(std::remove(list.begin(), list.end(), threadId), list.end());
  if (excluded) list.push_back(threadId);
}

void ExceptionLogInit() {
  if (nesting++ != 0) return;
  // A failed step of the facility's start-up and shut-down is an internal error of its own.
  SetInternalErrorHook([](const std::string& text) { ReportInternalError(text); });
  try {
    bool installed = false;
    RunProtected([&installed] { StartUp(installed); }, "ExceptionLog.Init");
    started = installed;
  } catch (...) {
    // The program still runs, without the facility: what was put in place is taken off again.
    OutputDebugStringA("ExceptionLog.Init failed: the crash facility is off");
    try {
      ShutDown();
    } catch (...) {
    }
  }
}

void ExceptionLogDone() {
  if (nesting == 0 || --nesting != 0) return;
  if (!started) {
    // Without the facility's data the module only forwarded.
    Facility().MainModuleForwards = false;
    return;
  }
  started = false;
  try {
    RunProtected(&ShutDown, "ExceptionLog.Done");
  } catch (...) {
    // Runs from a destructor at the program's end: nothing may leave it.
    OutputDebugStringA("ExceptionLog.Done failed");
  }
}

TExceptionLog::TExceptionLog() { ExceptionLogInit(); }
TExceptionLog::~TExceptionLog() { ExceptionLogDone(); }
