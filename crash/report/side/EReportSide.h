#pragma once
// The facility's report side: the central handler's steps carried out with the options in use.
// The filters are matched by class and ancestors, the report text is built (with the program's
// custom data), the screenshot is taken when it will be sent, the failure is shown (dialog,
// console line or error page, by the kind of program; a web-server program that showed nothing
// answers the failed request with a page of the message), after the detailed dialog the user is
// asked how the failure came about, the log is written and the report is
// handed to delivery. It registers itself with the handler while it lives; a program's
// TCrashFacility makes one right after the facility starts.
#include <memory>
#include <string>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/report/writer/EBugReport.h"

class TVidedoProcessesList;
struct TExceptionDialogInput;

class TFacilityReportSide : public TReportSide {
public:
  TFacilityReportSide();
  ~TFacilityReportSide() override;
  TFacilityReportSide(const TFacilityReportSide&) = delete;
  TFacilityReportSide& operator=(const TFacilityReportSide&) = delete;

  int FindExceptionFilter(const TExceptionReportContext& context,
                          const std::vector<TVidedoExceptionFilter>& filters) override;
  void BuildBugReport(TExceptionReportContext& context) override;
  // The handler fires the notify events itself.
  void NotifyEvents(TExceptionReportContext&) override {}
  void TakeScreenshot(TExceptionReportContext& context) override;
  void ShowDialog(TExceptionReportContext& context) override;
  void AskReproduce(TExceptionReportContext& context) override;
  void AnswerWebRequest(TExceptionReportContext& context) override;
  void DeleteOutdatedLog() override;
  void RefreshDuplicate(TExceptionReportContext& context) override;
  void WriteLog(TExceptionReportContext& context) override;
  void Send(TExceptionReportContext& context) override;

private:
  // The screenshot, taken only for a report that can go out with it.
  void CaptureReportScreenshot(const TExceptionReportContext& context);
  // The dialog of the context's DialogType, the user's choices read back into the context.
  void ShowDesktopDialog(TExceptionReportContext& context, const TExceptionDialogInput& input);

  // What the current report was built from, for the dialog's pages (its header lives in the
  // context).
  TBugReport report_;
  std::unique_ptr<TVidedoProcessesList> processes_;
  // The first showing of a report beeps; a showing again after it does not.
  bool firstShowing_ = true;
};
