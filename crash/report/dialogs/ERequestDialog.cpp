/*
 * Asks the user how a failure came about and puts the answer into the report.
 * AskReproduceForContext builds a TReproduceRequest from the report context. ShowReproduceRequest
 * decides whether the dialog is due, sets the shared dialog state and runs VD_REQUEST through
 * RequestProc. On WM_INITDIALOG, Initialise lays the dialog out; every way of closing it goes
 * through Finish, which stores the trimmed text in the options. The file-scope Options pointer is
 * valid only while the dialog runs. Afterwards AskReproduceForContext turns the options' reproduce
 * text into report section 7.
 */
#include "crash/report/dialogs/ERequestDialog.h"

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/display/EDialogState.h"
#include "crash/report/display/EDialogTools.h"
#include "crash/report/display/EListView.h"
#include "crash/report/format/EReportSections.h"
#include "crash/report/display/EWebChannels.h"
#include "rtl/StrUtils.h"

namespace {

// The OK button has the IDCANCEL id, so the button and Escape both arrive as the same WM_COMMAND
// id and both reach Finish.
enum : int { kLabelId = 100, kTextId = 101, kOkId = IDCANCEL };
// Log switch: the reproduce text goes into the report.
constexpr std::uint8_t kAppendReproduceText = 0x02;
// Dialog switches: top-most mode, the themed look.
constexpr std::uint16_t kTopMostDialogs = 0x20;
constexpr std::uint16_t kThemedLook = 0x40;
// The report section number and the customised-text number that serves as both the window title
// and the section title.
constexpr int kRequestSection = 7;
constexpr int kRequestTitle = 123;

// Set just before DialogBoxParamA and cleared after it; Text, Initialise and Finish dereference
// it, so they may run only while the dialog is up.
TVidedoModuleOptions* Options = nullptr;

std::string Text(int number) { return Options->GetCustomizedText(number); }

void SetFont(HWND dialog, int id, HFONT font) {
  SendDlgItemMessageA(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// The label takes the height its wrapped text needs; the window grows by what it needs beyond
// one line, the text field keeps the rest.
void Initialise(HWND dialog) {
  PrepareDialogFrame(dialog, false);
  CreateDialogFontSet(dialog);
  SetWindowTextA(dialog, Text(kRequestTitle).c_str());
  const std::string label = Text(124);
  SetDlgItemTextA(dialog, kLabelId, label.c_str());
  SetDlgItemTextA(dialog, kOkId, Text(125).c_str());
  SetFont(dialog, kLabelId, DialogFonts.Message);
  SetFont(dialog, kOkId, DialogFonts.Message);
  SetFont(dialog, kTextId, DialogFonts.Fixed);
  SetDlgItemTextA(dialog, kTextId, Options->Get(&TVidedoOptionsData::ReproduceText).c_str());

  RECT window;
  GetWindowRect(dialog, &window);
  // The label and text field both take the window width less 27 pixels, which leaves the margins
  // and the frame.
  const int width = window.right - window.left - 27;
  const int height = window.bottom - window.top;
  const int labelHeight = MeasureWrappedTextHeight(dialog, DialogFonts.Message, label, width);
  // With a 400 x 300 window and a 26-pixel label: the width is 373, the text field is 300 - 83 -
  // 26 = 191 high at y = 40, OK sits at x = 308, y = 237, and the window grows to 316.
  const int textHeight = height - 83 - labelHeight;
  SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left, height + labelHeight - 10, SWP_NOMOVE | SWP_NOZORDER);
  MoveWindow(GetDlgItem(dialog, kLabelId), 10, 10, width, labelHeight, TRUE);
  MoveWindow(GetDlgItem(dialog, kTextId), 10, labelHeight + 14, width, textHeight, TRUE);
  MoveWindow(GetDlgItem(dialog, kOkId), width - 65, labelHeight + textHeight + 20, 75, 23, TRUE);

  // Centring comes after the resize, so the final size is what is centred in the work area.
  StartAutoCloseTimer(dialog);
  CenterWindowInRect(dialog, DialogWorkArea);
  StartKeepInFront(dialog);
}

// OK, Escape, the close box and the auto-close timer all keep what was typed.
void Finish(HWND dialog) {
  // Whatever closes the dialog, the text typed is stored trimmed, and the result is always IDOK.
  Options->SetReproduceText(Trim(GetDlgItemString(dialog, kTextId)));
  EndDialog(dialog, IDOK);
}

INT_PTR DialogMessage(HWND dialog, UINT message, WPARAM wParam) {
  // Each listed mouse or key press sets the auto-close count back to zero, so the dialog closes
  // only after a span without input.
  if (IsUserInputMessage(message)) RestartAutoCloseCount();
  switch (message) {
    case WM_INITDIALOG:
      Initialise(dialog);
      return TRUE;
    case WM_COMMAND:
      // Every command counts as activity; commands other than OK are left to the default handling.
      RestartAutoCloseCount();
      if (LOWORD(wParam) != kOkId) return FALSE;
      Finish(dialog);
      return TRUE;
    // Both the close box and the auto-close timer arrive here as WM_CLOSE.
    case WM_CLOSE:
      Finish(dialog);
      return TRUE;
    case WM_TIMER:
      return HandleDialogTimer(dialog, wParam);
    case WM_PAINT:
      DialogPainted = true;
      // The waiting raising thread may pump its messages now.
      SetDialogPainted(true);
      return FALSE;
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      // Only with the themed look does the caption get painted here; DWLP_MSGRESULT TRUE tells the
      // dialog manager the message is handled.
      if (PaintDialogCaption(dialog, message, wParam, Text(kRequestTitle))) {
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    // Releases the timers, the keep-in-front registration and the fonts that Initialise set up.
    case WM_DESTROY:
      StopAutoCloseTimer(dialog);
      StopKeepInFront(dialog);
      FreeDialogFontSet();
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK RequestProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  try {
    return DialogMessage(dialog, message, wParam);
  } catch (...) {
    // Nothing unwinds through the dialog manager.
    return FALSE;
  }
}

}  // namespace

bool ShowReproduceRequest(TVidedoModuleOptions& options, const TReproduceRequest& request) {
  const TVidedoOptionsData data = options.Snapshot();
  // The kind of program is judged by the exception's module, else by the facility's own module; a
  // dialog that failed earlier keeps every later request from showing.
  const bool due = (data.LogSwitches & kAppendReproduceText) &&
                   IsGUIApplication(request.Module ? request.Module : FacilityModule()) && !request.SendBarred &&
                   (request.SendChosen || data.WriteLogFile) && !DialogFailed;
  if (!due) return false;
  // All of this must be in place before DialogBoxParamA, because WM_INITDIALOG runs inside that
  // call and reads it.
  Options = &options;
  ThemedLook = (data.DialogSwitches & kThemedLook) != 0;
  SetDialogTimerOptions((data.DialogSwitches & kTopMostDialogs) != 0, data.DialogAutoCloseSeconds);
  DialogWorkArea = GetForegroundMonitorWorkArea();
  DialogPainted = false;
  const INT_PTR shown = DialogBoxParamA(DialogResourceModule(), "VD_REQUEST", nullptr, RequestProc, 0);
  // Clears the painted flags and the options pointer, so nothing that runs after the dialog sees
  // this dialog's state.
  DialogPainted = false;
  SetDialogPainted(false);
  Options = nullptr;
  // IDOK comes only from Finish; if the dialog cannot be created, DialogBoxParamA returns 0 or -1,
  // giving false.
  return shown == IDOK;
}

bool AskReproduceForContext(TExceptionReportContext& context) {
  TVidedoModuleOptionsEx* options = CurrentOptions();
  // Without options the report stays unchanged and no dialog is shown.
  if (!options) return false;
  TReproduceRequest request;
  request.Module = context.Module;
  request.SendBarred = context.Duplicate;
  // The dialog's send choice stays on when nothing is configured to send with.
  const TVidedoOptionsData data = options->Snapshot();
  // The send choice passed on is set only when sending was requested and mail or web delivery is
  // configured.
  request.SendChosen = context.SendRequested && (data.MailDeliveryMode != 0 || data.WebDeliveryMode != 0);
  const bool shown = ShowReproduceRequest(*options, request);
  // With the switch off the report is left untouched; with it on, the section goes in even when
  // the dialog was not shown, holding whatever reproduce text the options hold.
  if (!(data.LogSwitches & kAppendReproduceText)) return shown;
  TReportTexts texts;
  // Header and text travel through TReportTexts and are copied back, since inserting the section
  // may change either one.
  texts.Header = context.ReportHeader;
  texts.BugReportText = context.BugReportText;
  InsertReportSection(texts, ReportTextSection(kRequestSection, options->GetCustomizedText(kRequestTitle),
                                               options->Get(&TVidedoOptionsData::ReproduceText)));
  context.BugReportText = texts.BugReportText;
  context.ReportHeader = texts.Header;
  return shown;
}
