#pragma once
// Test programs with the crash facility running: the options' behaviour switch that has handled
// exceptions reported at the end of their catch.
#include <cstdint>

#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"

namespace testsupport {

inline void ReportHandledExceptions(bool on) {
  constexpr std::uint16_t kReportHandled = 0x100;
  TVidedoModuleOptionsEx& options = *Facility().Options;
  const std::uint16_t switches = options.Get(&TVidedoOptionsData::BehaviourSwitches);
  options.Set(&TVidedoOptionsData::BehaviourSwitches,
              static_cast<std::uint16_t>(on ? switches | kReportHandled : switches & ~kReportHandled));
}

}  // namespace testsupport
