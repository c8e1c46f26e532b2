#include "crash/report/side/EReportSide.h"

#include <windows.h>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/snapshot/EProcessesList.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/base/ETexts.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/display/EDialogState.h"
#include "crash/report/dialogs/EExceptionDialog.h"
#include "crash/report/side/EExceptionFilter.h"
#include "crash/report/side/EExceptionMessage.h"
#include "crash/report/format/EReportSections.h"
#include "crash/report/side/EReportSteps.h"
#include "crash/report/dialogs/ERequestDialog.h"
#include "crash/report/writer/EScreenshot.h"
#include "crash/report/display/EWebChannels.h"

namespace {

// Send switches: the screenshot goes with the report; only the foreground window is taken.
constexpr std::uint16_t kSendScreenshot = 0x10;
constexpr std::uint16_t kScreenshotForegroundOnly = 0x20;
// Exception action of the dialog's terminate button.
constexpr std::int32_t kActionTerminateButton = 8;

bool DeliveryConfigured(const TVidedoOptionsData& data) {
  return data.MailDeliveryMode != 0 || data.WebDeliveryMode != 0;
}

// A web-server program's error page that could not go out.
void WarnWebPage(const std::string& text) { InternalWarning(eeShowError, text); }

// The report as one line of the standard output; false when it could not be written.
bool WriteConsoleLine(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const std::string line = text + "\r\n";
  DWORD written = 0;
  return out && out != INVALID_HANDLE_VALUE &&
         WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
}

// The window with the focus on the program's GUI thread, which is not the thread of this step.
HWND FocusedWindow() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(Facility().MainThreadID, &info) ? info.hwndFocus : nullptr;
}

enum class TDisplayKind { Dialog, ConsoleLine, WebPage };

// How a failure is shown, by the handler's display mode and the kind of program.
TDisplayKind DisplayKindOf(std::uint8_t displayMode, bool webProgram, bool consoleProgram) {
  if (displayMode == kDisplayWebPage || (displayMode == kDisplayAutomatic && webProgram)) return TDisplayKind::WebPage;
  if ((displayMode == kDisplayAutomatic || displayMode == kDisplayDesktop) && consoleProgram)
    return TDisplayKind::ConsoleLine;
  return TDisplayKind::Dialog;
}

}  // namespace

TFacilityReportSide::TFacilityReportSide() { RegisterReportSide(this); }

TFacilityReportSide::~TFacilityReportSide() {
  // A report still being handled (its dialog up while the program closes), and every one that
  // waits for its turn, goes on with this side and its screenshot until it is out.
  WithdrawReportSide(this);
  TLockGuard lock(Facility().DispatchLock);
  ReleaseScreenshot();
}

int TFacilityReportSide::FindExceptionFilter(const TExceptionReportContext& context,
                                             const std::vector<TVidedoExceptionFilter>& filters) {
  return ::FindExceptionFilter(filters, context.Exception.Object, context.Params.Handled != 0);
}

void TFacilityReportSide::BuildBugReport(TExceptionReportContext& context) {
  processes_ = std::make_unique<TVidedoProcessesList>();
  report_ = BuildBugReportForContext(context, *processes_);
  // A matching filter's message is shown in place of the exception's.
  SetLastExceptionMessage(context.FilterMessage.empty() ? report_.LastExceptionMessage : context.FilterMessage);
  firstShowing_ = true;
}

void TFacilityReportSide::RefreshDuplicate(TExceptionReportContext& context) {
  context.Duplicate = IsLoggedAlready(context);
}

void TFacilityReportSide::TakeScreenshot(TExceptionReportContext& context) {
  CaptureReportScreenshot(context);
  // Once the notify events let the report go on, the program adds its own lines to it.
  AddCustomDataSection(context);
}

void TFacilityReportSide::CaptureReportScreenshot(const TExceptionReportContext& context) {
  // One capture at a time: one left by a report that was never sent goes first.
  ReleaseScreenshot();
  const TVidedoModuleOptionsEx* options = CurrentOptions();
  if (!options) return;
  const TVidedoOptionsData data = options->Snapshot();
  // Taken only for a report that can go out with it.
  if (!DeliveryConfigured(data) || !(data.SendSwitches & kSendScreenshot) || context.Duplicate) return;
  TScreenshotSource source;
  source.ForegroundOnly = (data.SendSwitches & kScreenshotForegroundOnly) != 0;
  source.FocusWindow = FocusedWindow();
  CURSORINFO cursor{};
  cursor.cbSize = sizeof cursor;
  if (GetCursorInfo(&cursor) && (cursor.flags & CURSOR_SHOWING)) {
    source.Cursor = cursor.hCursor;
    source.CursorPos = cursor.ptScreenPos;
  }
  CaptureScreenshot(source);
}

void TFacilityReportSide::ShowDialog(TExceptionReportContext& context) {
  TVidedoModuleOptionsEx* options = CurrentOptions();
  const TVidedoOptionsData data = options ? options->Snapshot() : TVidedoOptionsData();
  const HMODULE module = context.Module ? context.Module : FacilityModule();
  if (firstShowing_) {
    // The dialog's choices start as the options have them.
    SendChosen = DeliveryConfigured(data);
    AttachScreenshotChosen = (data.SendSwitches & kSendScreenshot) != 0;
    CopyChosen = false;
  }
  // A display that asks nothing leaves sending as the options have it.
  context.SendRequested = true;
  switch (DisplayKindOf(context.DisplayMode, IsWebApplication(module), IsConsoleApplication())) {
    case TDisplayKind::ConsoleLine:
      if (!WriteConsoleLine(context.ErrorIntro + context.BugReportText)) {
        context.Continue = false;
        InternalWarning(eeShowError, "Console");
      }
      context.DialogType = kDialogNone;
      break;
    case TDisplayKind::WebPage:
      context.HTMLPage = ShowWebErrorPage(data, context.ErrorIntro, context.BugReportText, module, WarnWebPage);
      context.DialogType = kDialogNone;
      break;
    case TDisplayKind::Dialog: {
      TExceptionDialogInput input;
      input.Options = data;
      input.Text = [options](int number) {
        return options ? options->GetCustomizedText(number) : std::string(kDefaultCustomizedTexts[number]);
      };
      input.ExceptionMessage = GetExceptionMessageText();
      input.ReportHeader = context.ReportHeader;
      input.Assembler = report_.Assembler;
      input.CPU = report_.CPU;
      input.CallStack = context.CallStack.get();
      input.GroupTitle = [&context](const TVidedoStackEntry& entry) { return CallStackGroupTitle(context, entry); };
      input.Modules = Facility().Modules.get();
      input.Processes = processes_.get();
      // The log holds this failure already: it is not sent again.
      input.SendBarred = context.Duplicate;
      input.ErrorCount = static_cast<int>(ExceptionCount());
      input.TerminateAction = [](bool& terminate) {
        ClearInternalWarning();
        FireExceptionAction(CurrentExceptionRecord(), kActionTerminateButton, &terminate);
      };
      // The message-box style dialog puts the address the user enters into the report.
      TReportTexts texts{context.ReportHeader, context.BugReportText};
      input.Report = &texts;
      input.StoreSenderAddress = [options](const std::string& address) {
        if (options) options->SetSenderAddress(address);
      };
      input.StoreReproduceText = [options](const std::string& text) {
        if (options) options->SetReproduceText(text);
      };
      input.StoreDialogSwitches = [options](std::uint16_t value) {
        if (options) options->SetDialogSwitches(value);
      };
      input.InternalWarning = [](int code, const std::string& text) {
        InternalWarning(static_cast<TDazideRudErrorCode>(code), text);
      };
      ShowDesktopDialog(context, input);
      context.ReportHeader = texts.Header;
      context.BugReportText = texts.BugReportText;
      break;
    }
  }
  firstShowing_ = false;
  // A screenshot the user will not send is let go at once.
  if (!context.SendRequested || !AttachScreenshotChosen) ReleaseScreenshot();
}

void TFacilityReportSide::AnswerWebRequest(TExceptionReportContext& context) {
  const HMODULE module = context.Module ? context.Module : FacilityModule();
  if (!context.HTMLPage.empty() || !IsWebApplication(module)) return;
  const TVidedoModuleOptionsEx* options = CurrentOptions();
  const TVidedoOptionsData data = options ? options->Snapshot() : TVidedoOptionsData();
  context.HTMLPage = ShowWebErrorPage(data, context.ErrorIntro, GetExceptionMessageText(), module, WarnWebPage);
}

void TFacilityReportSide::ShowDesktopDialog(TExceptionReportContext& context, const TExceptionDialogInput& input) {
  // Set by the dialogs that offer sending; a message box leaves it clear.
  CanSend = false;
  TerminateChosen = false;
  DialogType = context.DialogType;
  // Shown again (the message-box dialog's link asks for the detailed one): straight in the
  // detailed view.
  ForceDetailedView = !firstShowing_;
  ShowExceptionDialog(input, firstShowing_);
  context.DialogType = DialogType;
  if (CanSend) context.SendRequested = SendChosen;
  context.CopyRequested = CopyChosen;
  if (TerminateChosen) SetTerminateOperation(input.Options.TerminateButtonAction == 2 ? 2 : 1);
}

void TFacilityReportSide::AskReproduce(TExceptionReportContext& context) { AskReproduceForContext(context); }

void TFacilityReportSide::DeleteOutdatedLog() { DeleteLogOfOtherVersion(); }

void TFacilityReportSide::WriteLog(TExceptionReportContext& context) { WriteLogForContext(context); }

void TFacilityReportSide::Send(TExceptionReportContext& context) { SendReportForContext(context); }
