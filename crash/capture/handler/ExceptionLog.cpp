#include "crash/capture/handler/ExceptionLog.h"

#include <algorithm>
#include <iterator>

#include "crash/capture/handler/ECore.h"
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
#include "crash/capture/handler/EIsapiEntry.h"
#include "crash/capture/handler/ELeakReport.h"
#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/handler/ERaiseHooks.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/system/EStackCopyHeap.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EThreadState.h"
#include "crash/capture/snapshot/EThreadsList.h"
#include "rtl/FileNames.h"
#include "rtl/Program.h"
#include "rtl/Streams.h"

namespace {
int nesting = 0;

// The facility's own units (its source files), listed by the build.
constexpr const char* kOwnUnitNames[] = {
#include "EOwnUnits.inc"
};
constexpr TUnitNames kOwnUnits{kOwnUnitNames, std::size(kOwnUnitNames)};

// Start-up went through: only then does the outermost shut-down undo it.
bool started = false;

// The options the build wrote into the data block of the module that carries the facility; the
// defaults stay when it has none or they do not read.
void LoadCompiledOptions(TVidedoModuleOptions& options) {
  std::uint32_t size = 0;
  const void* data = FindResourceData(FacilityModule(), "VDDATA", MAKEINTRESOURCEA(10), size);  // RT_RCDATA
  TVDDataBlock block;
  if (!data || !ReadDataBlock(static_cast<const std::uint8_t*>(data), size, false, block) || block.Options.empty())
    return;
  TMemoryStream stream;
  stream.WriteBuffer(block.Options.data(), static_cast<std::int32_t>(block.Options.size()));
  stream.SetPosition(0);
  options.LoadFromStream(stream, block.Version);
}

void StartUp() {
  TFacility& facility = Facility();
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
  facility.Options = std::make_unique<TVidedoModuleOptionsEx>(ExtractFileName(ProgramFileName()));
  LoadCompiledOptions(*facility.Options);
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
  const HMODULE program = GetModuleHandleA(nullptr);
  facility.MainModuleForwards = program != FacilityModule() && DataBlockVersionOf(program) >= kOptionsStreamVersion;
  EExceptionManagerInit();
  EEventsInit();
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

// Disabled first, under the dispatch lock (no handler runs meanwhile); the hooks then pass
// through; only then is anything freed.
void ShutDown() {
  TFacility& facility = Facility();
  Internal_UnmarkLeaks();
  // Its report may still be running: it ends before anything it uses goes.
  StopFreezeThread();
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

bool IsThreadExcluded(DWORD threadId) {
  TFacility& facility = Facility();
  TLockGuard lock(facility.ExcludedLock);
  return std::find(facility.ExcludedThreads.begin(), facility.ExcludedThreads.end(), threadId) !=
         facility.ExcludedThreads.end();
}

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
    RunProtected(&StartUp, "ExceptionLog.Init");
    started = true;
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
  if (nesting > 0 && --nesting == 0 && started) {
    started = false;
    try {
      RunProtected(&ShutDown, "ExceptionLog.Done");
    } catch (...) {
      // Runs from a destructor at the program's end: nothing may leave it.
      OutputDebugStringA("ExceptionLog.Done failed");
    }
  }
}

TExceptionLog::TExceptionLog() { ExceptionLogInit(); }
TExceptionLog::~TExceptionLog() { ExceptionLogDone(); }
