#pragma once
// The crash facility over a program's main block, set up and taken down in the one order every
// program of ours follows (the updater's main block, the crash table's program): the facility
// starts, the report side is made and registered, then the point where a leak-checking build
// reports its leaks. The program's other layers come after it and go before it. When it goes, the
// reports that hold a place in the queue are made first, while the side and the facility are all
// there; then the leaks are reported, the side is taken off and freed, and the facility stops.
#include <functional>
#include <memory>
#include <optional>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/ELeakReport.h"
#include "crash/capture/handler/ExceptionLog.h"

class TCrashFacility {
public:
  using TReportSideMaker = std::function<std::unique_ptr<TReportSide>()>;
  // makeReportSide runs once the facility runs.
  explicit TCrashFacility(const TReportSideMaker& makeReportSide);
  ~TCrashFacility();
  TCrashFacility(const TCrashFacility&) = delete;
  TCrashFacility& operator=(const TCrashFacility&) = delete;

private:
  TExceptionLog facility_;
  std::unique_ptr<TReportSide> side_;
  std::optional<TLeakReportPoint> leakReport_;
};
