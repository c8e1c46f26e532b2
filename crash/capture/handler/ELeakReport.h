#pragma once
// The leaks of a leak-checking build, reported through the facility as one last exception of
// the run while the facility and its report side still work. Every layer of the program made
// after the report point is gone by then; the static destructors have not run yet, so that
// what the program's static data still reaches, and what the facility itself holds, is no leak.
#include <cstdint>

#include "rtl/Exception.h"

RTL_DECLARE_EXCEPTION(EMemoryLeak, Exception);
RTL_DECLARE_EXCEPTION(EMemoryOverrun, Exception);
RTL_DECLARE_EXCEPTION(EMultiFree, Exception);

// Notes where the run begins: blocks allocated before (the program's static data, the
// facility's own start-up) are left out of the report. Facility start-up calls it last; it also
// hands the detector the two routines below, unless the program gave it its own.
void Internal_MarkLeaks();
// Shut-down takes the two routines back.
void Internal_UnmarkLeaks();

// A block written past its end, or freed a second time, found by the detector as it is freed:
// reported at once through the dispatcher with the freeing thread's stack. The free that found
// it passes no exception on.
void RaiseMemoryOverrun();
void RaiseMultiFree();

// The detector's callbacks of that report: a group's call sites become entries of one leak
// stack list, kept only when the allocation's own place is known to the line and no entry lies
// in the facility's units (data the facility holds until its shut-down).
void Internal_ResetLeaks();
void Internal_AddLeak(const char* name, std::uint32_t size, std::uint32_t count, const std::uintptr_t* stack);
// Dispatches the EMemoryLeak with the leak stack list when leaks were kept.
void Internal_ShowLeaks(void* unused);

// Held by the program's TCrashFacility right after the facility and its report side, before every
// other layer: when it goes, those layers are gone, and the leaks are reported.
class TLeakReportPoint {
public:
  TLeakReportPoint() = default;
  TLeakReportPoint(const TLeakReportPoint&) = delete;
  TLeakReportPoint& operator=(const TLeakReportPoint&) = delete;
  ~TLeakReportPoint();
};
