#include "crash/capture/handler/ELeakReport.h"

#include <cstdio>
#include <memory>
#include <string>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/leaks/ELeaks.h"
#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/base/EStackFlags.h"
#include "crash/capture/base/EStackList.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/handler/ExceptionLog.h"

RTL_REGISTER_EXCEPTION(EMemoryLeak, Exception);
RTL_REGISTER_EXCEPTION(EMemoryOverrun, Exception);
RTL_REGISTER_EXCEPTION(EMultiFree, Exception);

namespace {

// Log switch: the modules and processes lists are saved with the report; a leak report has no
// use for them.
constexpr std::uint8_t kLogSavesLists = 0x20;
constexpr std::size_t kLeakClassNameMax = 64;

std::uint32_t mark = 0;
bool marked = false;
std::shared_ptr<TVidedoStackList> leakStack;
std::uint64_t totalSize = 0, totalCount = 0;
std::uintptr_t commonAddress = 0;
bool firstLeak = true;

// A unit of the facility: "ExceptionLog", or a name of the crash units' "E" + capital form.

// The freeing thread's stack from here, as the boundaries report a caught failure.
template <typename T>
void DispatchMemoryError(int text) {
  const TVidedoModuleOptionsEx* options = Facility().Options.get();
  const T error(options ? options->GetCustomizedText(text) : std::string());
  TRaisedException raised;
  raised.Object = &error;
  raised.Type = &typeid(T);
  DispatchException(raised, 0, kKindNotCaught, FacilityModule(), kDisplayAutomatic, nullptr,
                    reinterpret_cast<std::uint32_t>(__builtin_frame_address(0)),
                    reinterpret_cast<std::uint32_t>(GetStackTop()));
}

}  // namespace

void RaiseMemoryOverrun() { DispatchMemoryError<EMemoryOverrun>(155); }
void RaiseMultiFree() { DispatchMemoryError<EMultiFree>(154); }

void Internal_MarkLeaks() {
  mark = LeakAllocationMark();
  marked = true;
  TLeakCallbacks callbacks = LeakCallbacks();
  if (!callbacks.Overrun) callbacks.Overrun = &RaiseMemoryOverrun;
  if (!callbacks.MultiFree) callbacks.MultiFree = &RaiseMultiFree;
  SetLeakCallbacks(callbacks);
}

void Internal_UnmarkLeaks() {
  marked = false;
  TLeakCallbacks callbacks = LeakCallbacks();
  if (callbacks.Overrun == &RaiseMemoryOverrun) callbacks.Overrun = nullptr;
  if (callbacks.MultiFree == &RaiseMultiFree) callbacks.MultiFree = nullptr;
  SetLeakCallbacks(callbacks);
}

void Internal_ResetLeaks() {
  try {
    leakStack = std::make_shared<TVidedoStackList>();
    totalSize = totalCount = 0;
    commonAddress = 0;
    firstLeak = true;
  } catch (...) {
    ReportInternalError("Internal_ResetLeaks");
  }
}

void Internal_AddLeak(const char* name, std::uint32_t size, std::uint32_t count, const std::uintptr_t* stack) {
  try {
    if (!leakStack) return;
    std::vector<TVidedoStackEntry> kept;
    // The facility's own places are left out of the leak's stack, as of every stack. One that
    // comes before any place of the program made the block itself: the facility's to free, not
    // the program's leak. Below the program's places (an event handler, code the facility ran on
    // the raising thread) they only show how the program was called.
    const THiddenUnitsShown ownUnitsShown;
    for (int i = 0; i < kLeakStackDepth && stack[i]; ++i) {
      TVidedoStackEntry entry;
      GetAddressLocation(stack[i], 0, entry, false, kStackLeakGroup);
      if (entry.Kind < kEntryProcedure || entry.Kind > kEntryLine) continue;
      if (OwnUnitNames().Contains(entry.UnitName)) {
        if (kept.empty()) return;
        continue;
      }
      kept.push_back(std::move(entry));
    }
    // The allocation's own place decides: a leak that cannot be placed to the line is not shown.
    if (kept.empty() || kept.front().Kind != kEntryLine) return;
    const std::string className = std::string(name).substr(0, kLeakClassNameMax);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      TVidedoStackEntry& entry = kept[i];
      entry.ThreadKind = kStackLeakGroup | (i == 0 ? kStackGroupStart : 0);
      entry.LeakClassName = className;
      entry.LeakSize = size;
      entry.LeakCount = count;
      leakStack->Add(std::move(entry));
    }
    totalSize += size;
    totalCount += count;
    // The fault address of the report, while every leak comes from one place.
    const std::uintptr_t address = kept.front().Address;
    commonAddress = firstLeak || commonAddress == address ? address : 0;
    firstLeak = false;
  } catch (...) {
    ReportInternalError("Internal_AddLeak");
  }
}

void Internal_ShowLeaks(void*) {
  try {
    if (!leakStack || totalCount == 0) return;
    TVidedoModuleOptionsEx* options = Facility().Options.get();
    if (!options) return;
    options->Set(&TVidedoOptionsData::LogSwitches,
                 static_cast<std::uint8_t>(options->Get(&TVidedoOptionsData::LogSwitches) & ~kLogSavesLists));
    char counts[64];
    std::snprintf(counts, sizeof counts, "=%llu - ", static_cast<unsigned long long>(totalSize));
    const std::string message = options->GetCustomizedText(105) + ": " + options->GetCustomizedText(108) + counts +
                                options->GetCustomizedText(109) + "=" + std::to_string(totalCount);
    const EMemoryLeak leak(message);
    TRaisedException raised;
    raised.Object = &leak;
    raised.Type = &typeid(EMemoryLeak);
    raised.Address = static_cast<std::uint32_t>(commonAddress);
    DispatchException(raised, 0, kKindNotCaught, FacilityModule(), kDisplayAutomatic, nullptr, 0, 0, 0, leakStack);
  } catch (...) {
    ReportInternalError("Internal_ShowLeaks");
  }
  leakStack.reset();
}

TLeakReportPoint::~TLeakReportPoint() {
  if (!marked || !Facility().Installed || !LeaksActive()) return;
  TLeakCallbacks callbacks;
  callbacks.LeaksBegin = &Internal_ResetLeaks;
  callbacks.OneLeak = &Internal_AddLeak;
  callbacks.LeaksEnd = &Internal_ShowLeaks;
  ReportLeaksSince(mark, callbacks);
}
