#pragma once
// The report side of a program that carries the facility: the report text, the exception dialog
// (or, for a web-server program, the error page) and the crash log. It registers itself with the
// central handler while it lives; the program's main block holds one after the facility.
#include <memory>

#include "crash/capture/EExceptionManager.h"
#include "crash/capture/EProcessesList.h"
#include "crash/report/EBugReport.h"

class TProgramReportSide final : public TReportSide {
public:
  TProgramReportSide();
  ~TProgramReportSide() override;
  TProgramReportSide(const TProgramReportSide&) = delete;
  TProgramReportSide& operator=(const TProgramReportSide&) = delete;

  int FindExceptionFilter(const TExceptionReportContext& context,
                          const std::vector<TVidedoExceptionFilter>& filters) override;
  void BuildBugReport(TExceptionReportContext& context) override;
  // The handler fires the notify events itself.
  void NotifyEvents(TExceptionReportContext&) override {}
  // A screenshot is only made for a report that is sent, and nothing sends yet.
  void TakeScreenshot(TExceptionReportContext&) override {}
  void ShowDialog(TExceptionReportContext& context) override;
  void WriteLog(TExceptionReportContext& context) override;
  // Delivery is off in the program's options, and no channel is wired to the handler yet.
  void Send(TExceptionReportContext&) override {}

private:
  // What the last report was built from, for the dialog's pages.
  TBugReport report_;
  std::unique_ptr<TVidedoProcessesList> processes_;
};
