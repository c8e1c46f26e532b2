#include "crash/report/dialogs/EMessageBoxDialog.h"

#include <algorithm>
#include <optional>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/report/display/EDialogPlacement.h"
#include "crash/report/display/EDialogState.h"
#include "crash/report/display/EDialogTools.h"
#include "crash/report/display/EListView.h"
#include "crash/report/format/EReportSections.h"
#include "crash/report/dialogs/EUserEmail.h"
#include "rtl/StrUtils.h"

std::string UserEmail;

namespace {

enum : int {
  kTitleId = 102,
  kMessageId = 103,
  kTerminateBoxId = 104,
  kTellUsId = 105,
  kReportMadeId = 106,
  kSeeDataId = 107,
  kDoingId = 108,
  kReproduceId = 109,
  kEmailLabelId = 110,
  kEmailId = 111,
  kSendId = 1000,
  kDontSendId = 1001,
  kCustomId = 1002,
};
constexpr const char* kUserSection = "User";
constexpr const char* kEmailKey = "Email";
constexpr UINT kMessageBoxStyle = 0x242010;
// The layout's measures in pixels: left margin, text width, right edge, the white header band.
constexpr int kLeft = 8, kTextWidth = 397, kRight = 405, kWindowWidth = 419;
constexpr int kBandWidth = 413, kBandHeight = 51;

const TExceptionDialogInput* Input = nullptr;
HBITMAP ErrorBitmap = nullptr;
HBRUSH FaceBrush = nullptr;
TDialogLink Link;
// The "Invalid email." box is up, and a close came meanwhile (auto-close, or the user).
HWND AskingBox = nullptr;
bool Asking = false;
bool ClosedWhileAsking = false;
// The address the field was filled with from "DazideRud.ini": one the user then erases is taken
// out, not kept behind the user's back.
std::string PrefilledEmail;
// The sender the options had before an address of the user took its place, given back when the
// user erases that address; empty while none did.
std::optional<std::string> ConfiguredSender;

std::string Text(int number) { return Input->Text(number); }
bool Bit(unsigned value, int bit) { return ((value >> bit) & 1u) != 0; }
unsigned Switches() { return Input->Options.DialogSwitches; }

void Show(HWND dialog, int id, bool shown) { ShowWindow(GetDlgItem(dialog, id), shown ? SW_SHOW : SW_HIDE); }

void SetFont(HWND dialog, int id, HFONT font) {
  SendDlgItemMessageA(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

std::string WithoutAccelerator(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
  return text;
}

// A text control given its text and font, placed at (x, y) as high as its wrapped text; its
// height.
int PlaceText(HWND dialog, int id, HFONT font, const std::string& text, int x, int y, int width) {
  SetDlgItemTextA(dialog, id, text.c_str());
  SetFont(dialog, id, font);
  const int height = MeasureWrappedTextHeight(dialog, font, text, width);
  MoveWindow(GetDlgItem(dialog, id), x, y, width, height, FALSE);
  Show(dialog, id, true);
  return height;
}

int ButtonWidth(HWND dialog, const std::string& caption) {
  const int border = GetSystemMetrics(SM_CXBORDER);
  return std::max(75, MeasureTextWidth(dialog, DialogFonts.Message, WithoutAccelerator(caption)) + 4 * border + 16);
}

bool TerminateChoiceShown() {
  return Input->Options.TerminateButtonAction != 0 && Input->ErrorCount > Input->Options.TerminateButtonThreshold;
}

// Lays the controls out top to bottom and sizes the window to them.
void Layout(HWND dialog) {
  const TVidedoOptionsData& options = Input->Options;
  const int lineHeight = MeasureTextExtent(dialog, DialogFonts.Message, "Wg").cy;
  const int border = GetSystemMetrics(SM_CYBORDER);

  const std::string title = Text(26);
  const int titleHeight = MeasureWrappedTextHeight(dialog, DialogFonts.Bold, title, 356);
  PlaceText(dialog, kTitleId, DialogFonts.Bold, title, kLeft, std::max(0, (kBandHeight - titleHeight) / 2), 356);

  int y = 59;
  y += PlaceText(dialog, kMessageId, DialogFonts.Message, Input->ExceptionMessage, kLeft, y, kTextWidth);
  // The message reads in line with the texts around it (a font change resets the margins).
  SendDlgItemMessageA(dialog, kMessageId, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);

  if (TerminateChoiceShown()) {
    y += 10;
    y += PlaceText(dialog, kTerminateBoxId, DialogFonts.Message, Text(options.TerminateButtonAction == 1 ? 28 : 27),
                   kLeft, y, kTextWidth);
  } else {
    Show(dialog, kTerminateBoxId, false);
  }

  if (CanSend) {
    y += 10;
    y += PlaceText(dialog, kTellUsId, DialogFonts.Bold, Text(29), kLeft, y, kTextWidth);
    y += 2;
    y += PlaceText(dialog, kReportMadeId, DialogFonts.Message, Text(30), kLeft, y, kTextWidth);
  } else {
    Show(dialog, kTellUsId, false);
    Show(dialog, kReportMadeId, false);
  }

  Link.Shown = Bit(Switches(), 3);
  if (Link.Shown) {
    y += 12;
    // One line as wide as its text, the link drawn right behind it.
    const std::string lead = Trim(Text(31)) + " ";
    const SIZE size = MeasureTextExtent(dialog, DialogFonts.Message, lead);
    SetDlgItemTextA(dialog, kSeeDataId, lead.c_str());
    SetFont(dialog, kSeeDataId, DialogFonts.Message);
    MoveWindow(GetDlgItem(dialog, kSeeDataId), kLeft, y, size.cx, size.cy, FALSE);
    Show(dialog, kSeeDataId, true);
    const SIZE link = MeasureTextExtent(dialog, DialogFonts.Link, Text(32));
    Link.Rect = RECT{kLeft + size.cx, y, kLeft + size.cx + link.cx, y + link.cy};
    y += std::max(size.cy, link.cy);
  } else {
    Show(dialog, kSeeDataId, false);
  }

  if (Bit(options.LogSwitches, 1)) {
    y += 12;
    y += PlaceText(dialog, kDoingId, DialogFonts.Message, Text(33), kLeft, y, kTextWidth);
    y += 2;
    const int height = 8 * border + 4 * lineHeight;
    MoveWindow(GetDlgItem(dialog, kReproduceId), kLeft, y, kTextWidth, height, FALSE);
    Show(dialog, kReproduceId, true);
    y += height;
  } else {
    Show(dialog, kDoingId, false);
    Show(dialog, kReproduceId, false);
  }

  if (CanSend && (options.MailDeliveryMode != 1 || options.WebDeliveryMode != 0)) {
    y += 12;
    const std::string label = Text(34) + " ";
    const int labelWidth = MeasureTextWidth(dialog, DialogFonts.Message, label);
    const int height = lineHeight + 8 * border;
    // The label stands level with the text inside the edit box.
    const int labelHeight = MeasureWrappedTextHeight(dialog, DialogFonts.Message, label, labelWidth + 6);
    PlaceText(dialog, kEmailLabelId, DialogFonts.Message, label, kLeft, y + (height - labelHeight) / 2, labelWidth + 6);
    MoveWindow(GetDlgItem(dialog, kEmailId), kLeft + labelWidth + 6, y, kRight - (kLeft + labelWidth + 6), height,
               FALSE);
    Show(dialog, kEmailId, true);
    y += height;
  } else {
    Show(dialog, kEmailLabelId, false);
    Show(dialog, kEmailId, false);
  }

  y += 12;
  const int buttonHeight = 4 * border + lineHeight + 6;
  const std::string send = Text(35), dontSend = Text(36);
  const int dontSendWidth = ButtonWidth(dialog, dontSend);
  const std::string right = SendChosen && CanSend ? dontSend : Text(17);
  SetDlgItemTextA(dialog, kDontSendId, right.c_str());
  MoveWindow(GetDlgItem(dialog, kDontSendId), kRight - dontSendWidth, y, ButtonWidth(dialog, right), buttonHeight,
             FALSE);
  SetDlgItemTextA(dialog, kSendId, send.c_str());
  const int sendWidth = ButtonWidth(dialog, send);
  MoveWindow(GetDlgItem(dialog, kSendId), kTextWidth - dontSendWidth - sendWidth, y, sendWidth, buttonHeight, FALSE);
  const std::string custom = Text(21);
  SetDlgItemTextA(dialog, kCustomId, custom.c_str());
  MoveWindow(GetDlgItem(dialog, kCustomId), kLeft, y, ButtonWidth(dialog, custom), buttonHeight, FALSE);
  Show(dialog, kCustomId, Bit(Switches(), 9));

  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE)));
  SetWindowPos(dialog, nullptr, 0, 0, kWindowWidth, (frame.bottom - frame.top) + buttonHeight + y + 10,
               SWP_NOMOVE | SWP_NOZORDER);
  CenterWindowInRect(dialog, DialogWorkArea);
}

void Initialise(HWND dialog) {
  const TVidedoOptionsData& options = Input->Options;
  ThemedLook = Bit(Switches(), 6);
  SetDialogTimerOptions(Bit(Switches(), 5), options.DialogAutoCloseSeconds);
  PrepareDialogFrame(dialog, false);
  CreateDialogFontSet(dialog);
  ErrorBitmap = LoadBitmapA(DialogResourceModule(), "VD_Error");
  SetFont(dialog, kReproduceId, DialogFonts.Fixed);
  for (int id : {kTerminateBoxId, kEmailId, kSendId, kDontSendId, kCustomId}) SetFont(dialog, id, DialogFonts.Message);
  SetDlgItemTextA(dialog, kReproduceId, options.ReproduceText.c_str());
  PrefilledEmail = ReadIniFileString(kDialogIniFile, kUserSection, kEmailKey, "");
  SetDlgItemTextA(dialog, kEmailId, PrefilledEmail.c_str());
  SetWindowTextA(dialog, Text(3).c_str());

  CanSend = (options.MailDeliveryMode != 0 || options.WebDeliveryMode != 0) && !Input->SendBarred && Bit(Switches(), 7);
  HWND focus = GetDlgItem(dialog, kSendId);
  if (!CanSend) {
    Show(dialog, kSendId, false);
    EnableWindow(GetDlgItem(dialog, kSendId), FALSE);
    SendDlgItemMessageA(dialog, kSendId, BM_SETSTYLE, BS_PUSHBUTTON, FALSE);
    SendDlgItemMessageA(dialog, kDontSendId, BM_SETSTYLE, BS_DEFPUSHBUTTON, FALSE);
    SendMessageA(dialog, DM_SETDEFID, kDontSendId, 0);
    focus = GetDlgItem(dialog, kDontSendId);
  }
  Layout(dialog);
  SetFocus(focus);

  FaceBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  SetForegroundWindow(dialog);
  if (!IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
  UpdateWindow(dialog);
  SetTimer(dialog, kPaintCheckTimer, 1, nullptr);
  StartAutoCloseTimer(dialog);
  StartKeepInFront(dialog);
}

// An empty address takes the user's out of the report, the file and the sender.
void StoreEmail(const std::string& address) {
  UserEmail = address;
  if (!address.empty() && !ConfiguredSender) ConfiguredSender = Input->Options.SmtpSender;
  if (Input->StoreSenderAddress && (!address.empty() || ConfiguredSender))
    Input->StoreSenderAddress(address.empty() ? *ConfiguredSender : address);
  if (TReportTexts* report = Input->Report) {
    report->Header = ReplaceReportEmail(report->Header, address);
    report->BugReportText = ReplaceReportEmail(report->BugReportText, address);
  }
  WriteIniFileString(kDialogIniFile, kUserSection, kEmailKey, address);
}

BOOL CALLBACK FindAskingBox(HWND window, LPARAM dialog) {
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  if (window == reinterpret_cast<HWND>(dialog) || !IsWindowVisible(window) || lstrcmpA(className, "#32770") != 0)
    return TRUE;
  AskingBox = window;
  return FALSE;
}

// Asks the user to mend an invalid address; false when a close came meanwhile (the box is then
// gone, and the address is to be dropped).
bool AskForValidEmail(HWND dialog) {
  Asking = true;
  ClosedWhileAsking = false;
  AskingBox = nullptr;
  MessageBoxA(nullptr, Text(157).c_str(), Text(2).c_str(), kMessageBoxStyle);
  Asking = false;
  AskingBox = nullptr;
  if (ClosedWhileAsking) return false;
  HWND edit = GetDlgItem(dialog, kEmailId);
  SetFocus(edit);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  return true;
}

// Takes the user's entries and ends the dialog. An invalid address keeps the dialog open when
// the user is there to mend it (ask); a close, Escape or auto-close drops it, or an unattended
// program would stay on "Invalid email." for good.
void Finish(HWND dialog, bool ask) {
  const std::string address = Trim(GetDlgItemString(dialog, kEmailId));
  if (IsPlausibleEmail(address)) {
    StoreEmail(address);
  } else if (address.empty()) {
    if (!Trim(PrefilledEmail).empty()) StoreEmail("");
    UserEmail.clear();
  } else if (ask && AskForValidEmail(dialog)) {
    return;
  }
  if (Input->StoreReproduceText) Input->StoreReproduceText(Trim(GetDlgItemString(dialog, kReproduceId)));
  TerminateChosen = (TerminateChosen || IsDlgButtonChecked(dialog, kTerminateBoxId) == BST_CHECKED) && !CancelChosen;
  EndDialog(dialog, 0);
}

void Close(HWND dialog) {
  DialogType = kDialogNone;
  if (Asking) {
    // The box's own loop runs this; ending the box lets the finish go on without the address.
    ClosedWhileAsking = true;
    if (!AskingBox) EnumThreadWindows(GetCurrentThreadId(), FindAskingBox, reinterpret_cast<LPARAM>(dialog));
    if (AskingBox) PostMessageA(AskingBox, WM_COMMAND, IDOK, 0);
    return;
  }
  Finish(dialog, false);
}

void Escape(HWND dialog) {
  SendChosen = false;
  CancelChosen = true;
  Close(dialog);
}

void Paint(HWND dialog) {
  DialogPainted = true;
  SetDialogPainted(true);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  RECT band{0, 0, kBandWidth, kBandHeight};
  FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  FrameRect(dc, &band, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  if (ErrorBitmap) DrawTransparentBitmap(dc, ErrorBitmap, 372, 9, 32, 32);
  Link.Draw(dc, DialogFonts.Link, RGB(0, 0, 255), Text(32), DT_LEFT);
  EndPaint(dialog, &paint);
}

void Destroy(HWND dialog) {
  KillTimer(dialog, kPaintCheckTimer);
  StopAutoCloseTimer(dialog);
  StopKeepInFront(dialog);
  FreeDialogFontSet();
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(ErrorBitmap), static_cast<HGDIOBJ>(FaceBrush)})
    if (object) DeleteObject(object);
  ErrorBitmap = nullptr;
  FaceBrush = nullptr;
  Link.Shown = Link.Hot = false;
}

INT_PTR Command(HWND dialog, int id, int code) {
  switch (id) {
    case kSendId:
      SendChosen = true;
      DialogType = kDialogNone;
      Finish(dialog, true);
      return TRUE;
    case kDontSendId:
      SendChosen = SendChosen && !CanSend;
      DialogType = kDialogNone;
      Finish(dialog, true);
      return TRUE;
    case IDCANCEL:
      Escape(dialog);
      return TRUE;
    case kCustomId:
      RunCustomButtonEvent();
      if (CustomButtonCloses) {
        DialogType = kDialogNone;
        Finish(dialog, true);
      }
      return TRUE;
    case kMessageId:
    case kReproduceId:
      // A multi-line edit takes Escape for itself: its losing the focus to the key is Escape.
      if (code == EN_KILLFOCUS && GetKeyState(VK_ESCAPE) < 0) Escape(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR DialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsUserInputMessage(message)) RestartAutoCloseCount();
  switch (message) {
    case WM_INITDIALOG:
      Initialise(dialog);
      return FALSE;
    case WM_COMMAND:
      // Typing counts as the user being there, as clicks do.
      RestartAutoCloseCount();
      return Command(dialog, LOWORD(wParam), HIWORD(wParam));
    case WM_NOTIFY:
      RestartAutoCloseCount();
      return FALSE;
    case WM_TIMER:
      if (wParam == kPaintCheckTimer) {
        KillTimer(dialog, kPaintCheckTimer);
        if (!DialogPainted) Close(dialog);
        return TRUE;
      }
      return HandleDialogTimer(dialog, wParam);
    case WM_MOUSEMOVE:
      Link.Track(dialog, lParam);
      return FALSE;
    case WM_SETCURSOR:
      return Link.SetCursorMessage(dialog, wParam) ? TRUE : FALSE;
    case WM_LBUTTONUP:
      // Where the button came up decides, whatever moves came before.
      if (Link.Track(dialog, lParam)) {
        DialogType = kDialogDetailed;
        Finish(dialog, true);
      }
      return FALSE;
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      if (PaintDialogCaption(dialog, message, wParam, Text(3))) {
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_PAINT:
      Paint(dialog);
      return TRUE;
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(FaceBrush);
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) != GetDlgItem(dialog, kTitleId)) return FALSE;
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    case WM_CLOSE:
      Close(dialog);
      return TRUE;
    case WM_DESTROY:
      Destroy(dialog);
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return DialogMessage(dialog, message, wParam, lParam);
  } catch (...) {
    // Nothing unwinds through the dialog manager; a dialog that failed before painting ends
    // itself at its first timer tick.
    return FALSE;
  }
}

}  // namespace

std::string GetReportUserEmail() {
  if (!UserEmail.empty()) return UserEmail;
  // The file is the user's to edit: what it holds goes into the report only when it is plausible.
  const std::string kept = Trim(ReadIniFileString(kDialogIniFile, kUserSection, kEmailKey, ""));
  return IsPlausibleEmail(kept) ? kept : "";
}

void RunMessageBoxDialog(const TExceptionDialogInput& input) {
  Input = &input;
  DialogBoxParamA(DialogResourceModule(), "VD_MS_DIALOG", nullptr, DialogProc, 0);
  Input = nullptr;
}
