#pragma once
// Start-up and shut-down of the crash facility, and the state they create. The program's main
// block holds one (through TCrashFacility) before the GUI layer: its constructor installs every
// entry through which failures reach the facility, its destructor takes them off again.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crash/capture/system/ECriticalSection.h"
#include "crash/capture/system/EObjects.h"
#include "rtl/DateTime.h"

class TVidedoThreadsList;
class TVidedoModulesList;
class TVidedoModuleOptionsEx;
struct TUnitNames;

struct TFacility {
  std::atomic<bool> Installed{false};
  std::atomic<bool> Enabled{false};
  // The program's main module is another module carrying a facility of this or a later version:
  // this module's exceptions go to that facility.
  bool MainModuleForwards = false;
  std::string StartFolder;
  TDateTime StartTime = 0;
  DWORD MainThreadID = 0;
  HANDLE MainThreadHandle = nullptr;
  std::uint32_t MainStackTop = 0;
  std::unique_ptr<TVidedoThreadsList> Threads;
  std::unique_ptr<TVidedoModulesList> Modules;
  // This module's own options, as the program sets them.
  std::unique_ptr<TVidedoModuleOptionsEx> Options;
  // The options in force for the exception being handled: chosen for the module it came from.
  std::unique_ptr<TVidedoModuleOptionsEx> HandlerOptions;
  std::atomic<bool> HandlerOptionsInForce{false};
  // Serializes the dispatcher for the whole process.
  TCriticalSection DispatchLock;
  TCriticalSection ExcludedLock;
  std::vector<DWORD> ExcludedThreads;
  // Answers of the handler search by raise address, class and raising frame: a place that
  // raises again and again is searched once.
  THandlerCache HandlerCache;
};

// Made on first use, which start-up is: its locks exist before any hook is in place.
TFacility& Facility();
// The module that carries the facility.
HMODULE FacilityModule();
// This module's own options; an EAssertionFailed when the facility does not run here.
TVidedoModuleOptionsEx& CurrentDazideRudOptions();
// The options in force: while an exception is handled those chosen for it, else this module's
// own; nullptr when the facility does not run.
TVidedoModuleOptionsEx* CurrentOptions();
// The facility's own units: while it runs, lookups show their places as the module alone.
const TUnitNames& OwnUnitNames();
bool IsThreadExcluded(DWORD threadId);
// This module is a library started or stopped in its entry point (its units initialize or
// finalize there): the calling thread holds the loader's lock, without which no thread of the
// facility can start or end.
bool IsInLibraryEntryPoint();
// The main module's export of that name while this module forwards to its facility, else nullptr.
template <typename Procedure>
Procedure MainModuleExport(const char* name) {
  if (!Facility().MainModuleForwards) return nullptr;
  return reinterpret_cast<Procedure>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), name)));
}
void ExcludeThread(DWORD threadId, bool excluded);

class TExceptionLog {
public:
  TExceptionLog();
  ~TExceptionLog();
  TExceptionLog(const TExceptionLog&) = delete;
  TExceptionLog& operator=(const TExceptionLog&) = delete;
};

// The nesting of start-up and shut-down: only the outermost pair acts.
void ExceptionLogInit();
void ExceptionLogDone();
