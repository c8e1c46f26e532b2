/*
 * Implements the report side that the central handler calls through: the constructor registers the
 * object and the destructor withdraws it. BuildBugReport makes the report and a fresh process list
 * and keeps both. ShowDialog must therefore come after it, because the dialog's input points at
 * those members. ShowDialog either answers a web request with an error page or runs the exception
 * dialog. For the dialog it seeds DialogType, TerminateChosen and the send choice, then reads them
 * back afterwards.
 */
#include "crash/report/EProgramReportSide.h"

#include "crash/capture/ESharedOptions.h"
#include "crash/capture/ExceptionLog.h"
#include "crash/report/EDialogState.h"
#include "crash/report/EExceptionDialog.h"
#include "crash/report/EExceptionFilter.h"
#include "crash/report/EReportSteps.h"
#include "crash/report/EWebChannels.h"

TProgramReportSide::TProgramReportSide() { RegisterReportSide(this); }

TProgramReportSide::~TProgramReportSide() { RegisterReportSide(nullptr); }

int TProgramReportSide::FindExceptionFilter(const TExceptionReportContext& context,
                                            const std::vector<TVidedoExceptionFilter>& filters) {
  // Handled is an integer in the params; any nonzero value counts as handled.
  return ::FindExceptionFilter(filters, context.Exception.Object, context.Params.Handled != 0);
}

void TProgramReportSide::BuildBugReport(TExceptionReportContext& context) {
  // Each build replaces the previous list. processes_ owns it because the dialog input only gets a
  // raw pointer to it.
  processes_ = std::make_unique<TVidedoProcessesList>();
  report_ = BuildBugReportForContext(context, *processes_);
}

void TProgramReportSide::ShowDialog(TExceptionReportContext& context) {
  TFacility& facility = Facility();
  TVidedoModuleOptionsEx* options = facility.Options.get();
  const HMODULE module = context.Module ? context.Module : FacilityModule();
  if (!options || IsWebApplication(module)) {
    // No desktop to show a dialog on: the failed request is answered with the report.
    if (options) ShowWebErrorPage(options->Snapshot(), context.ErrorIntro, context.BugReportText, module,
                                  [](const std::string& text) { OutputDebugStringA(text.c_str()); });
    context.DialogType = 0;
    return;
  }
  TExceptionDialogInput input;
  input.Options = options->Snapshot();
  input.Text = [options](int number) { return options->GetCustomizedText(number); };
  input.ExceptionMessage = context.Message;
  input.ReportHeader = report_.Header;
  input.Assembler = report_.Assembler;
  input.CPU = report_.CPU;
  input.CallStack = context.CallStack.get();
  input.GroupTitle = [&context](const TVidedoStackEntry& entry) { return CallStackGroupTitle(context, entry); };
  input.Modules = facility.Modules.get();
  input.Processes = processes_.get();
  input.SendBarred = !context.SendWanted;
  input.ErrorCount = static_cast<int>(ExceptionCount());
  input.StoreDialogSwitches = [options](std::uint16_t value) { options->SetDialogSwitches(value); };
  input.InternalWarning = [](int, const std::string& text) { OutputDebugStringA(text.c_str()); };
  DialogType = context.DialogType;
  TerminateChosen = false;
  ShowExceptionDialog(input, true);
  context.DialogType = DialogType;
  // The dialog can only take a send away: when the context did not want one, SendChosen makes no
  // difference.
  context.SendWanted = context.SendWanted && SendChosen;
  // A TerminateButtonAction of 2 passes 2; any other value passes 1.
  if (TerminateChosen) SetTerminateOperation(input.Options.TerminateButtonAction == 2 ? 2 : 1);
}

void TProgramReportSide::WriteLog(TExceptionReportContext& context) { WriteLogForContext(context); }
