/*
 * Shows the exception dialog and collects the user's choices. ShowExceptionDialog loops over the
 * dialog kind held in DialogType: the detailed dialog, the message-box-style dialog, or a plain
 * message box. After each pass it handles the terminate choice and a dialog that never painted.
 * For the detailed dialog, DialogProc passes messages to DialogMessage. Initialise sets the shared
 * state in EDialogState (CanSend, BottomAreaHeight, DetailedView and so on) and builds the tabs,
 * then LayoutView picks the short or detailed layout and ends in LayoutControls, which WM_SIZE
 * also calls. Destroy writes the check-box choices back into the dialog switches and saves the
 * detailed placement.
 */
#include "crash/report/dialogs/EExceptionDialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/report/dialogs/EDetailPages.h"
#include "crash/report/display/EDialogPlacement.h"
#include "crash/report/display/EDialogState.h"
#include "crash/report/display/EDialogTools.h"
#include "crash/report/display/EListView.h"
#include "crash/report/dialogs/EMessageBoxDialog.h"
#include "rtl/StrUtils.h"

namespace {

// Identifiers of the template's controls; the layout, the initialisation and the command handler
// all look controls up by these.
enum : int {
  kMessageId = 101,
  kOkId = 102,
  kTerminateId = 103,
  kDetailsId = 104,
  kCustomId = 105,
  kTabsId = 1000,
  kEtchedId = 2000,
  kSendBoxId = 3000,
  kScreenshotBoxId = 4000,
  kCopyBoxId = 5000,
};
// The client size the template's tab area and message width refer to.
constexpr int kReferenceWidth = 466, kReferenceHeight = 252;
constexpr UINT kMessageBoxStyle = 0x242010;

// Set by ShowExceptionDialog and not cleared here; every helper below dereferences it, so they may
// run only while a show is in progress.
const TExceptionDialogInput* Input = nullptr;
HBITMAP ErrorBitmap = nullptr;
SIZE ErrorBitmapSize{};
HBRUSH BackgroundBrush = nullptr;
TDialogLink SupportLink;
HWND Dialog = nullptr;

std::string Text(int number) { return Input->Text(number); }
// Bits count from 0: Bit(0x10, 4) is true, Bit(0x10, 3) false.
bool Bit(unsigned value, int bit) { return ((value >> bit) & 1u) != 0; }
unsigned Switches() { return Input->Options.DialogSwitches; }

// Runs the routine through the input's own Sync when one is set, else through the central
// handler's RunOnRaisingThread.
void Sync(const std::function<void()>& routine) {
  if (Input->Sync) Input->Sync(routine);
  else RunOnRaisingThread(routine);
}

void SetFont(HWND dialog, int id, HFONT font) {
  SendDlgItemMessageA(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Every way out of this dialog resets DialogType before EndDialog, so the show loop finds no
// dialog kind left to run.
void EndWith(HWND dialog) {
  DialogType = kDialogNone;
  EndDialog(dialog, 0);
}

// With a threshold of 2, the button appears from the third exception on; an action of 0 hides it
// always.
bool TerminateButtonShown() {
  return Input->Options.TerminateButtonAction != 0 && Input->ErrorCount > Input->Options.TerminateButtonThreshold;
}

// All buttons share one width: the widest of captions 17 to 21 without their '&' marks, plus the
// width of an "O" as padding, and never under 75.
int ButtonWidth(HWND dialog) {
  int widest = 75;
  for (int number = 17; number <= 21; ++number) {
    std::string caption = Text(number);
    caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
    widest = std::max(widest, MeasureTextWidth(dialog, DialogFonts.Message, caption + "O"));
  }
  return widest;
}

// The frame and caption around the client area, from the styles (the window may have no size
// yet to measure).
SIZE FrameSize(HWND dialog) {
  // AdjustWindowRectEx grows an empty rectangle by the frame alone, so its width and height are
  // the frame's totals.
  RECT r{0, 0, 0, 0};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE)));
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// The smallest window the detailed view is given: the short view's minimum, and no less than the
// client size its layout refers to, or its texts and page tabs are cut.
SIZE DetailedViewMinimum(HWND dialog) {
  // With a 16 by 39 frame and a 34-pixel bottom area: width max(340, 482) = 482, height 39 +
  // max(252, 120) = 291.
  const SIZE frame = FrameSize(dialog);
  return SIZE{std::max(340L, kReferenceWidth + frame.cx),
              frame.cy + std::max(kReferenceHeight, 86 + BottomAreaHeight.load())};
}

void LayoutControls(HWND dialog, int W, int H) {
  const int bottom = BottomAreaHeight;
  const int B = ButtonWidth(dialog);
  // How far the client exceeds the reference size; every detailed-view measure below is the
  // template's measure plus these.
  const int grownW = W - kReferenceWidth, grownH = H - kReferenceHeight;
  HWND tabs = GetDlgItem(dialog, kTabsId);
  // At the reference size with a 34-pixel bottom area, the tab control is 458 wide and 128 high.
  MoveWindow(tabs, 4, 52, 451 + grownW + 7, 131 + grownH - bottom + 31, TRUE);
  // Everything around the page area is drawn again; the page itself repaints on its own.
  HRGN outside = CreateRectRgn(0, 0, W, H);
  // The page's own rectangle is cut out of the invalidated region, so resizing does not make the
  // child page flicker.
  HRGN page = CreateRectRgn(6, 80, 451 + grownW + 5, 131 + grownH - bottom + 69);
  CombineRgn(outside, outside, page, RGN_DIFF);
  InvalidateRgn(dialog, outside, FALSE);
  DeleteObject(page);
  DeleteObject(outside);
  // Only the detailed view stretches the message; in the short view LayoutShortView has already
  // sized it to its text.
  if (DetailedView) MoveWindow(GetDlgItem(dialog, kMessageId), 48, 8, 410 + grownW, 42, TRUE);

  // The button row sits 32 pixels above the bottom area, with OK centred.
  const int y = H - bottom - 32;
  const int okX = (W - B) / 2;
  MoveWindow(GetDlgItem(dialog, kOkId), okX, y, B, 25, TRUE);
  const bool terminate = TerminateButtonShown();
  MoveWindow(GetDlgItem(dialog, kTerminateId), 5, y, B, 25, TRUE);
  ShowWindow(GetDlgItem(dialog, kTerminateId), terminate ? SW_SHOW : SW_HIDE);
  int customX = terminate ? B + 13 : 5;
  // The custom button gives way to OK: OK starts 8 pixels after it at the least.
  if (customX + B + 8 > okX) customX = std::max(5, okX - 8 - B);
  MoveWindow(GetDlgItem(dialog, kCustomId), customX, y, B, 25, TRUE);
  MoveWindow(GetDlgItem(dialog, kDetailsId), W - B - 5, y, B, 25, TRUE);
  // The Details button needs switch bit 3 and is hidden while the detailed view is forced.
  ShowWindow(GetDlgItem(dialog, kDetailsId), Bit(Switches(), 3) && !ForceDetailedView ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(dialog, kEtchedId), SW_HIDE);

  // The first row holds the send box on the left half and the copy box on the right half; the
  // second row holds the screenshot box, indented under the send box.
  MoveWindow(GetDlgItem(dialog, kSendBoxId), 4, y + 34, W / 2 - 4, 16, TRUE);
  MoveWindow(GetDlgItem(dialog, kCopyBoxId), W - (W / 2 - 4) - 4, y + 34, W / 2 - 4, 16, TRUE);
  MoveWindow(GetDlgItem(dialog, kScreenshotBoxId), 23, y + 50, W / 2, 16, TRUE);

  if (SupportLink.Shown) {
    const std::string link = Text(25);
    const int width = MeasureTextWidth(dialog, DialogFonts.LinkBold, link);
    // The link drops to the second row when the copy box takes the right of the first row; it is
    // right-aligned to W - 4 in either case.
    const int top = ShowCopyOption ? y + 50 : y + 34;
    SupportLink.Rect = RECT{W - 4 - width, top, W - 4, top + 13};
    InvalidateRect(dialog, &SupportLink.Rect, TRUE);
  }
  // Done last, so the page follows the tab control's new size.
  FitPageToTabs(dialog);
}

// ShowState 3 is read back by LayoutView as maximised. The size is kept only for a normal detailed
// window, so a maximised size never becomes the restored one; the position is kept by WM_MOVE.
void KeepPlacement(HWND dialog) {
  if (IsZoomed(dialog)) {
    DetailedRect.ShowState = 3;
  } else if (IsIconic(dialog)) {
    DetailedRect.ShowState = 6;
  } else if (DetailedView) {
    RECT r;
    GetWindowRect(dialog, &r);
    DetailedRect.ShowState = 1;
    DetailedRect.Width = r.right - r.left;
    DetailedRect.Height = r.bottom - r.top;
  }
}

// Measures the message together with an extra line holding the copy and send captions, so the
// window is also wide enough for the check boxes.
void LayoutShortView(HWND dialog) {
  const std::string message = Input->ExceptionMessage;
  SetDlgItemTextA(dialog, kMessageId, message.c_str());
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::string measured = message + "\r\n" + Text(24) + "    " + Text(22);
  for (;;) {
    const std::size_t end = measured.find('\n', start);
    std::string line = measured.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Lines are split at '\n' and a trailing '\r' is dropped; an empty line becomes " " so it
    // still has something to measure.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line.empty() ? " " : line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const SIZE frame = FrameSize(dialog);
  const int M = frame.cx + 58;
  // M is the frame plus the message's 48-pixel left offset and its margin; cap keeps the window at
  // most 640 pixels wide.
  const int cap = 640 - M;
  const int lineHeight = MeasureTextExtent(dialog, DialogFonts.Message, "Wg").cy;
  int width = 0, height = 0;
  for (const std::string& line : lines) {
    const int lineWidth = MeasureTextWidth(dialog, DialogFonts.Message, line);
    // Width follows the widest line plus 16. A line wider than the cap adds wrapped lines: with
    // cap 566 and a 1200-pixel line, (1216 - 566) / 566 + 1 = 2 extra lines.
    if (lineWidth > width) {
      width = lineWidth + 16;
      if (width > cap) {
        width = cap;
        height += ((lineWidth + 16 - cap) / cap + 1) * lineHeight;
      }
    }
    height += lineHeight;
  }
  const int windowWidth = std::max(width + M, 340);
  // Text taller than 39 pixels grows the window beyond its base client height of 86 plus the
  // bottom area.
  const int windowHeight = std::max(0, height - 39) + frame.cy + 86 + BottomAreaHeight;
  SetWindowPos(dialog, nullptr, 0, 0, windowWidth, windowHeight, SWP_NOMOVE | SWP_NOZORDER);
  MoveWindow(GetDlgItem(dialog, kMessageId), 48, 8, windowWidth - M, height, TRUE);
  CenterWindowInRect(dialog, DialogWorkArea);
  ShowWindow(GetDlgItem(dialog, kTabsId), SW_HIDE);
}

void LayoutView(HWND dialog) {
  const bool detailed = DetailedView;
  if (!ThemedLook)
    for (int id : {kOkId, kTerminateId, kDetailsId, kCustomId, kSendBoxId, kScreenshotBoxId, kCopyBoxId}) {
      HWND control = GetDlgItem(dialog, id);
      SetWindowLongA(control, GWL_STYLE, GetWindowLongA(control, GWL_STYLE) & ~BS_FLAT);
    }
  // The detailed view gets these extra style bits and the short view loses them. A maximised
  // window is restored before the short view is laid out, and SWP_FRAMECHANGED makes the new frame
  // take effect.
  const LONG sizing = ThemedLook ? 0x50000 : 0xD0000;
  LONG style = GetWindowLongA(dialog, GWL_STYLE);
  if (!detailed && IsZoomed(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
  style = detailed ? (style | sizing) : (style & ~sizing);
  SetWindowLongA(dialog, GWL_STYLE, style);
  SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  // The arrows point the way the button will switch the view.
  const std::string details = detailed ? "<< " + Text(20) : Text(20) + " >>";
  SetDlgItemTextA(dialog, kDetailsId, details.c_str());
  if (detailed) {
    SetDlgItemTextA(dialog, kMessageId, Text(4).c_str());
    const TDialogPlacement placement =
        LoadDialogPlacement(DialogWorkArea, BottomAreaHeight, DetailedViewMinimum(dialog));
    // DetailedRect from here on tracks the window, through WM_SIZE, WM_MOVE and KeepPlacement.
    DetailedRect = placement;
    SetWindowPos(dialog, nullptr, placement.Left, placement.Top, placement.Width, placement.Height, SWP_NOZORDER);
    if (placement.ShowState == 3) ShowWindow(dialog, SW_SHOWMAXIMIZED);
    ShowWindow(GetDlgItem(dialog, kTabsId), SW_SHOW);
  } else {
    LayoutShortView(dialog);
  }
  RECT client;
  GetClientRect(dialog, &client);
  // The controls are laid out from the client size the window now has, after either view has sized
  // it.
  LayoutControls(dialog, client.right, client.bottom);
  InvalidateRect(dialog, nullptr, TRUE);
}

void AddTab(HWND tabs, int number) {
  const std::string caption = Text(number);
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<char*>(caption.c_str());
  // Inserting at the current count keeps the tabs in the order they are added.
  SendMessageA(tabs, TCM_INSERTITEMA, SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), reinterpret_cast<LPARAM>(&item));
}

void Initialise(HWND dialog) {
  Dialog = dialog;
  const TVidedoOptionsData& options = Input->Options;
  ThemedLook = Bit(Switches(), 6);
  SetDialogTimerOptions(Bit(Switches(), 5), options.DialogAutoCloseSeconds);
  SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
  if (DialogTopMostMode()) SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  CaptionActive = true;
  if (!ThemedLook) {
    SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) & ~WS_EX_TOOLWINDOW);
    CaptionMetric = SM_CYCAPTION;
  } else {
    CaptionMetric = SM_CYSMCAPTION;
  }

  // Sending needs a delivery mode, no bar on this exception, and switch bit 7; the screenshot
  // option also needs send switch bit 4 and dialog switch bit 8.
  CanSend = (options.MailDeliveryMode != 0 || options.WebDeliveryMode != 0) && !Input->SendBarred && Bit(Switches(), 7);
  CanAttachScreenshot = Bit(options.SendSwitches, 4) && CanSend && Bit(Switches(), 8);
  SendChosen = true;
  CopyChosen = true;
  ShowCopyOption = Bit(Switches(), 2);
  SupportLink.Shown = !Trim(options.SupportPageUrl).empty();
  // Rows below the buttons: 0 when nothing is shown there, 34 for two rows (send with screenshot,
  // or copy with link), otherwise 20; for example, sending alone gives 20.
  if (!CanSend && !CanAttachScreenshot && !ShowCopyOption && !SupportLink.Shown) BottomAreaHeight = 0;
  else if ((CanSend && CanAttachScreenshot) || (ShowCopyOption && SupportLink.Shown)) BottomAreaHeight = 34;
  else BottomAreaHeight = 20;

  SetForegroundWindow(dialog);
  // Set before LayoutView, which reads it to choose the view.
  DetailedView = ForceDetailedView || Bit(Switches(), 4);

  ErrorBitmap = LoadBitmapA(DialogResourceModule(), "VD_Error");
  BITMAP info{};
  if (ErrorBitmap && GetObjectA(ErrorBitmap, sizeof info, &info)) ErrorBitmapSize = SIZE{info.bmWidth, info.bmHeight};
  BackgroundBrush = ThemedLook ? CreateSolidBrush(RGB(212, 208, 200)) : CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  CreateDialogFontSet(dialog);

  SetDlgItemTextA(dialog, kOkId, Text(17).c_str());
  SetDlgItemTextA(dialog, kTerminateId, Text(options.TerminateButtonAction == 1 ? 18 : 19).c_str());
  if (Bit(Switches(), 9)) SetDlgItemTextA(dialog, kCustomId, Text(21).c_str());
  else ShowWindow(GetDlgItem(dialog, kCustomId), SW_HIDE);
  for (int id :
       {kOkId, kTerminateId, kCustomId, kDetailsId, kMessageId, kTabsId, kSendBoxId, kScreenshotBoxId, kCopyBoxId})
    SetFont(dialog, id, DialogFonts.Message);

  SetDlgItemTextA(dialog, kSendBoxId, Text(22).c_str());
  SetDlgItemTextA(dialog, kScreenshotBoxId, Text(23).c_str());
  SetDlgItemTextA(dialog, kCopyBoxId, Text(24).c_str());
  // The send and screenshot boxes start from dialog switch bits 0 and 1, the same bits Destroy
  // writes back.
  CheckDlgButton(dialog, kSendBoxId, SendChosen && Bit(Switches(), 0) ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(dialog, kScreenshotBoxId), Checked(dialog, kSendBoxId));
  if (!CanSend) {
    ShowWindow(GetDlgItem(dialog, kSendBoxId), SW_HIDE);
    ShowWindow(GetDlgItem(dialog, kScreenshotBoxId), SW_HIDE);
  }
  if (!CanAttachScreenshot) ShowWindow(GetDlgItem(dialog, kScreenshotBoxId), SW_HIDE);
  CheckDlgButton(dialog, kScreenshotBoxId, AttachScreenshotChosen && Bit(Switches(), 1) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kCopyBoxId, BST_UNCHECKED);
  if (!ShowCopyOption) ShowWindow(GetDlgItem(dialog, kCopyBoxId), SW_HIDE);

  SetWindowTextA(dialog, Text(3).c_str());
  HWND tabs = GetDlgItem(dialog, kTabsId);
  // General and call stack always get a tab; the next two need log bit 4 and the last two log bit
  // 5, so tab and page indexes differ, which PageOfTab and TabOfPage resolve.
  AddTab(tabs, 5);
  AddTab(tabs, 7);
  if (Bit(options.LogSwitches, 4)) {
    AddTab(tabs, 9);
    AddTab(tabs, 11);
  }
  if (Bit(options.LogSwitches, 5)) {
    AddTab(tabs, 13);
    AddTab(tabs, 15);
  }

  // The first page comes from the options stream and indexes the page table.
  int first = options.FirstDialogPage > 5 ? 0 : options.FirstDialogPage;
  // A first page whose tab is absent falls back to the general page: page 4 without log bit 5
  // becomes 0.
  if (((first == 2 || first == 3) && !Bit(options.LogSwitches, 4)) ||
      ((first == 4 || first == 5) && !Bit(options.LogSwitches, 5)))
    first = 0;
  SetFocus(GetDlgItem(dialog, kOkId));
  ShowDetailPage(-first, dialog);
  SendMessageA(tabs, TCM_SETCURSEL, TabOfPage(first, options.LogSwitches), 0);

  LayoutView(dialog);
  // Shown and painted now: the one-shot check below must find the dialog painted.
  if (!IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
  UpdateWindow(dialog);
  // One millisecond on, WM_TIMER ends the dialog if no WM_PAINT has arrived yet.
  SetTimer(dialog, kPaintCheckTimer, 1, nullptr);
  StartAutoCloseTimer(dialog);
  StartKeepInFront(dialog);
}

void Destroy(HWND dialog) {
  KillTimer(dialog, kPaintCheckTimer);
  StopAutoCloseTimer(dialog);
  StopKeepInFront(dialog);
  std::uint16_t switches = Input->Options.DialogSwitches;
  // Choices are read from the check boxes while the controls still exist; a send already turned
  // off stays off.
  SendChosen = SendChosen && Checked(dialog, kSendBoxId);
  AttachScreenshotChosen = Checked(dialog, kScreenshotBoxId);
  // Example: switches 0x83 with both boxes unchecked become 0x80, which differs from the stored
  // value and so is stored.
  switches = static_cast<std::uint16_t>(SendChosen ? switches | 1u : switches & ~1u);
  switches = static_cast<std::uint16_t>(AttachScreenshotChosen ? switches | 2u : switches & ~2u);
  if (Input->StoreDialogSwitches && switches != Input->Options.DialogSwitches) Input->StoreDialogSwitches(switches);
  CopyChosen = CopyChosen && Checked(dialog, kCopyBoxId);
  DestroyDetailPage();
  FreeDialogFontSet();
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(BackgroundBrush), static_cast<HGDIOBJ>(ErrorBitmap)})
    if (object) DeleteObject(object);
  BackgroundBrush = nullptr;
  ErrorBitmap = nullptr;
  // Placement is saved only when the dialog closes in the detailed view.
  if (DetailedView) SaveDialogPlacement(DetailedRect, BottomAreaHeight);
  Dialog = nullptr;
}

void Paint(HWND dialog) {
  // The paint check timer and the show loop both read this flag.
  DialogPainted = true;
  // The waiting raising thread may pump its messages now.
  SetDialogPainted(true);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  // The icon sits at the top left, in the 48 pixels before the message starts.
  if (ErrorBitmap) DrawTransparentBitmap(dc, ErrorBitmap, 8, 8, ErrorBitmapSize.cx, ErrorBitmapSize.cy);
  SupportLink.Draw(dc, DialogFonts.LinkBold, RGB(0, 0, 128), Text(25), DT_RIGHT);
  EndPaint(dialog, &paint);
}

INT_PTR Command(HWND dialog, int id) {
  RestartAutoCloseCount();
  switch (id) {
    case kDetailsId:
      // The detailed placement is saved before leaving that view, so the next switch back restores
      // it.
      if (DetailedView) SaveDialogPlacement(DetailedRect, BottomAreaHeight);
      DetailedView = !DetailedView;
      InvalidateRect(dialog, nullptr, TRUE);
      LayoutView(dialog);
      return TRUE;
    case IDCANCEL:
      // Escape and cancel drop sending and copying and mark the cancel for the caller.
      SendChosen = false;
      CancelChosen = true;
      CopyChosen = false;
      EndWith(dialog);
      return TRUE;
    case kOkId:
      EndWith(dialog);
      return TRUE;
    case kTerminateId:
      TerminateChosen = true;
      EndWith(dialog);
      return TRUE;
    case kCustomId:
      RunCustomButtonEvent();
      // The dialog closes only when the click handler answered that it should.
      if (CustomButtonCloses) EndWith(dialog);
      return TRUE;
    case kSendBoxId:
      // The screenshot box is enabled only while the send box is checked.
      EnableWindow(GetDlgItem(dialog, kScreenshotBoxId), Checked(dialog, kSendBoxId));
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
      // FALSE because Initialise has already set the focus to OK.
      return FALSE;
    case WM_COMMAND:
      return Command(dialog, LOWORD(wParam));
    case WM_NOTIFY: {
      RestartAutoCloseCount();
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom == kTabsId && header->code == TCN_SELCHANGE)
        ShowDetailPage(static_cast<int>(SendMessageA(header->hwndFrom, TCM_GETCURSEL, 0, 0)), dialog);
      return TRUE;
    }
    case WM_TIMER:
      if (wParam == kPaintCheckTimer) {
        KillTimer(dialog, kPaintCheckTimer);
        // An unpainted dialog ends itself, and the show loop then reports the failure.
        if (!DialogPainted) EndWith(dialog);
        return TRUE;
      }
      return HandleDialogTimer(dialog, wParam);
    case WM_MOUSEMOVE:
      SupportLink.Track(dialog, lParam);
      return FALSE;
    case WM_SETCURSOR:
      return SupportLink.SetCursorMessage(dialog, wParam) ? TRUE : FALSE;
    case WM_LBUTTONUP:
      if (SupportLink.Hot) {
        // The dialog drops topmost first, so the opened page can come to the front.
        SetWindowPos(dialog, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ShellExecuteA(nullptr, "open", Trim(Input->Options.SupportPageUrl).c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
      }
      return FALSE;
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      if (PaintDialogCaption(dialog, message, wParam, Text(3))) {
        // The dialog procedure's return value is not the message result, so the result must be set
        // in DWLP_MSGRESULT.
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_PAINT:
      Paint(dialog);
      return TRUE;
    case WM_SIZE:
      LayoutControls(dialog, LOWORD(lParam), HIWORD(lParam));
      KeepPlacement(dialog);
      return TRUE;
    case WM_MOVE:
      // Position is tracked only for a normal window in the detailed view.
      if (DetailedView && !IsZoomed(dialog) && !IsIconic(dialog)) {
        RECT r;
        GetWindowRect(dialog, &r);
        DetailedRect.Left = r.left;
        DetailedRect.Top = r.top;
      }
      return FALSE;
    case WM_CLOSE:
      EndWith(dialog);
      return TRUE;
    case WM_CTLCOLORDLG:
      // The themed look paints the fixed-colour brush; otherwise the default colours stay.
      return ThemedLook ? reinterpret_cast<INT_PTR>(BackgroundBrush) : FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      if (!ThemedLook) return FALSE;
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      return reinterpret_cast<INT_PTR>(BackgroundBrush);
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

// The plain fallback: the exception message under caption text 3.
void ShowMessageBox() { MessageBoxA(nullptr, Input->ExceptionMessage.c_str(), Text(3).c_str(), kMessageBoxStyle); }

}  // namespace

// Valid only while a dialog is showing; it dereferences Input.
const TExceptionDialogInput& CurrentDialogInput() { return *Input; }

void RunCustomButtonEvent() {
  CustomButtonCloses = false;
  // The flag is cleared first, then replaced by the event's answer, with the event fired on the
  // raising thread.
  Sync([] { CustomButtonCloses = FireCustomButtonClick(CustomButtonCloses); });
}

void ShowExceptionDialog(const TExceptionDialogInput& input, bool beep) {
  Input = &input;
  DialogFailed = false;
  // The rich edit library and the tab and list view classes are prepared for the detail pages; the
  // library is freed at the end.
  HMODULE richEdit = LoadLibraryA("RICHED20.DLL");
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&classes);
  // The foreground window is saved here and brought back when the show ends.
  SavedForeground = GetForegroundWindow();
  FrontDialog = nullptr;
  // Each dialog on the monitor the user looks at now: a window moved, or a monitor added, since
  // the last failure counts.
  DialogWorkArea = GetForegroundMonitorWorkArea();
  // No beep is made for the plain message box kind.
  if (beep && DialogType != kDialogMessageBox) MessageBeep(MB_ICONHAND);
  for (;;) {
    DialogPainted = false;
    const std::uint8_t kind = DialogType;
    if (kind == kDialogDetailed) {
      DialogBoxParamA(DialogResourceModule(), "VD_DIALOG", nullptr, DialogProc, 0);
    } else if (kind == kDialogMessageBoxStyle) {
      RunMessageBoxDialog(input);
    } else if (kind == kDialogMessageBox) {
      DialogPainted = true;
      ShowMessageBox();
      DialogType = kDialogNone;
    } else {
      DialogPainted = true;
    }
    // On NT-family Windows (the high bit of GetVersion clear), a dialog that never painted is
    // followed by the plain message box.
    if (!DialogPainted && (GetVersion() & 0x80000000u) == 0) ShowMessageBox();
    bool again = false;
    if (TerminateChosen) {
      bool terminate = true;
      // The terminate action may clear the flag; then again is set and the loop runs once more
      // with whatever DialogType now holds.
      if (input.TerminateAction) Sync([&] { input.TerminateAction(terminate); });
      TerminateChosen = terminate;
      again = !terminate;
    }
    if (!DialogPainted) {
      // Code 1 reports to the caller that no dialog could be shown, and DialogFailed stays set
      // after the return.
      if (input.InternalWarning) input.InternalWarning(1, "Cannot show the DialogBox window.");
      DialogType = kDialogNone;
      DialogFailed = true;
      break;
    }
    if (!again) break;
  }
  DialogPainted = false;
  SetDialogPainted(false);
  if (richEdit) FreeLibrary(richEdit);
  // exchange clears the saved window, so it is restored only once.
  if (HWND front = SavedForeground.exchange(nullptr)) SetForegroundWindow(front);
}
