#include "crash/capture/handler/ECrashFacility.h"

TCrashFacility::TCrashFacility(const TReportSideMaker& makeReportSide) : side_(makeReportSide()) {
  RegisterReportSide(side_.get());
  leakReport_.emplace();
}

TCrashFacility::~TCrashFacility() {
  // Before the leak report: what those reports hold would be taken for leaks.
  MakeQueuedReports();
  leakReport_.reset();
  WithdrawReportSide(side_.get());
  side_.reset();
}
