/*
 * Shared helpers for the exception dialogs: the font set, the auto-close and keep-in-front timers,
 * themed caption painting, frame sizing, centring, the foreground monitor's work area, text
 * measuring and a clickable link. SetDialogTimerOptions must run before StartAutoCloseTimer and
 * HandleDialogTimer, which read its limit and mode. CreateDialogFontSet must run before
 * PaintDialogCaption, MeasureWrappedTextHeight callers and TDialogLink::Draw use the fonts.
 * PrepareDialogFrame sets the CaptionMetric that PaintDialogCaption reads, and it reads
 * DialogType, so the caller sets that first.
 */
#include "crash/report/display/EDialogTools.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EWindows.h"
#include "crash/report/display/EDialogState.h"

// One process-wide set; each CreateDialogFontSet frees the previous fonts before making new ones.
TDialogFontSet DialogFonts;

namespace {

// Written only by SetDialogTimerOptions; a limit of zero or less turns auto-close off.
bool TopMostMode = false;
int AutoCloseLimit = 0;

// The user's default character set: that of the ANSI code page.
BYTE UserDefaultCharset() {
  CHARSETINFO info{};
  // With TCI_SRCCODEPAGE the code page is passed as the pointer value itself; on failure the ANSI
  // character set is assumed.
  if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<UINT_PTR>(GetACP())), &info, TCI_SRCCODEPAGE))
    return static_cast<BYTE>(info.ciCharset);
  return ANSI_CHARSET;
}

// The LOGFONT is taken by value, so the system metrics read by the caller stay unchanged.
HFONT FontFrom(LOGFONTA font, bool bold, bool underline) {
  if (bold) font.lfWeight = FW_BOLD;
  if (underline) font.lfUnderline = TRUE;
  return CreateFontIndirectA(&font);
}

HFONT FontByPoints(const char* face, int points, int dpi, BYTE pitch) {
  // A negative height asks for that character height in pixels: 8 points at 96 dpi gives MulDiv(8,
  // 96, 72) = 11, so -11.
  return CreateFontA(-MulDiv(points, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitch, face);
}

COLORREF Scaled(COLORREF colour, double factor) {
  // Each channel is multiplied, rounded and capped at 255: 130, 155, 194 scaled by 0.96 gives 125,
  // 149, 186.
  auto part = [&](int value) { return static_cast<BYTE>(std::min(255L, std::lround(value * factor))); };
  return RGB(part(GetRValue(colour)), part(GetGValue(colour)), part(GetBValue(colour)));
}

void FillSolid(HDC dc, const RECT& rect, COLORREF colour) {
  // A brush is created and deleted on each call, so no GDI object outlives the fill.
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void FrameSolid(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FrameRect(dc, &rect, brush);
  DeleteObject(brush);
}

}  // namespace

void CreateDialogFontSet(HWND dialog) {
  FreeDialogFontSet();
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    // If the full structure size is refused, the call is retried with a size that ends at
    // lfMessageFont, so the fields this function reads are still filled.
    metrics.cbSize = offsetof(NONCLIENTMETRICSA, lfMessageFont) + sizeof(LOGFONTA);
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
  }
  const bool ansi = UserDefaultCharset() == ANSI_CHARSET;
  const char* faces[3] = {"Verdana", "Lucida Console", "Tahoma"};
  // Without an ANSI code page, other faces are used and the point size rises from 8 to 10.
  if (!ansi) faces[0] = "MS Sans Serif", faces[1] = "Courier New", faces[2] = "Courier New";
  const int points = ansi ? 8 : 10;
  HDC dc = GetDC(dialog);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(dialog, dc);
  // The caption font keeps the system caption height but uses the first face, in bold.
  DialogFonts.Caption =
      CreateFontA(metrics.lfCaptionFont.lfHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DRAFT_QUALITY, VARIABLE_PITCH | FF_ROMAN, faces[0]);
  DialogFonts.Message = FontFrom(metrics.lfMessageFont, false, false);
  DialogFonts.LinkBold = FontFrom(metrics.lfMessageFont, true, true);
  DialogFonts.Link = FontFrom(metrics.lfMessageFont, false, true);
  DialogFonts.Bold = FontFrom(metrics.lfMessageFont, true, false);
  DialogFonts.Fixed = FontByPoints(faces[1], points, dpi, FIXED_PITCH | FF_MODERN);
  DialogFonts.List = FontByPoints(faces[2], points, dpi, VARIABLE_PITCH | FF_SWISS);
  DialogFonts.FixedFace = faces[1];
  DialogFonts.FixedPoints = points;
}

void FreeDialogFontSet() {
  // Only handles that exist are deleted; the reset to an empty set makes a second call do nothing.
  for (HFONT font : {DialogFonts.Caption, DialogFonts.Message, DialogFonts.LinkBold, DialogFonts.Link, DialogFonts.Bold,
                     DialogFonts.Fixed, DialogFonts.List})
    if (font) DeleteObject(font);
  DialogFonts = TDialogFontSet{};
}

void SetDialogTimerOptions(bool topMost, int autoCloseSeconds) {
  TopMostMode = topMost;
  AutoCloseLimit = autoCloseSeconds;
}

bool DialogTopMostMode() { return TopMostMode; }

void StartAutoCloseTimer(HWND dialog) {
  AutoCloseSeconds = 0;
  // The count starts at zero each time; the timer ticks once a second, so AutoCloseSeconds counts
  // seconds without input.
  if (AutoCloseLimit > 0) SetTimer(dialog, kAutoCloseTimer, 1000, nullptr);
}

void StopAutoCloseTimer(HWND dialog) { KillTimer(dialog, kAutoCloseTimer); }

void RestartAutoCloseCount() { AutoCloseSeconds = 0; }

void StartKeepInFront(HWND dialog) {
  // SnapshotProcessWindows runs before the dialog is registered; that snapshot is what
  // IsNewProcessWindow judges a window against.
  SnapshotProcessWindows();
  FrontDialog = dialog;
  SetTimer(dialog, kKeepInFrontTimer, 10, nullptr);
}

void StopKeepInFront(HWND dialog) {
  KillTimer(dialog, kKeepInFrontTimer);
  FrontDialog = nullptr;
}

bool HandleDialogTimer(HWND dialog, UINT_PTR id) {
  if (id == kAutoCloseTimer) {
    // With a limit of 30, the 30th tick without input sends WM_CLOSE; while the dialog stays open,
    // each later tick sends it again.
    if (++AutoCloseSeconds >= AutoCloseLimit && AutoCloseLimit > 0) SendMessageA(dialog, WM_CLOSE, 0, 0);
    return true;
  }
  if (id == kKeepInFrontTimer) {
    // In top-most mode the dialog already stays above, so nothing is pushed back.
    if (TopMostMode) return true;
    // Only a window of ours that was there before the dialog is pushed back: one the program
    // opened since (a message box of an event handler) keeps the front.
    HWND front = GetForegroundWindow();
    if (front && front != dialog && FrontDialog.load() == dialog && IsOwnProcessWindow(front) &&
        !IsNewProcessWindow(front))
      SetForegroundWindow(dialog);
    return true;
  }
  // Any other timer id is left to the caller's default handling.
  return false;
}

// A true result makes the dialogs restart the auto-close count.
bool IsUserInputMessage(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_KEYDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONDBLCLK:
      return true;
    default:
      return false;
  }
}

bool PaintDialogCaption(HWND dialog, UINT message, WPARAM wParam, const std::string& caption) {
  if (!ThemedLook) return false;
  // WM_NCPAINT does not say whether the window is active, so the state from the last WM_NCACTIVATE
  // is kept in CaptionActive.
  if (message == WM_NCACTIVATE) CaptionActive = wParam != 0;
  // The default frame is drawn first, then painted over here.
  if (message == WM_NCPAINT) DefWindowProcA(dialog, WM_NCPAINT, wParam, 0);
  const bool active = CaptionActive;
  HDC dc = GetWindowDC(dialog);
  RECT window;
  GetWindowRect(dialog, &window);
  OffsetRect(&window, -window.left, -window.top);
  const int frameX = GetSystemMetrics(SM_CXSIZEFRAME), frameY = GetSystemMetrics(SM_CYSIZEFRAME);
  const int height = GetSystemMetrics(CaptionMetric);
  RECT band{frameX, frameY, window.right - frameX, frameY + height};
  COLORREF colour = active ? RGB(130, 155, 194) : RGB(151, 151, 151);
  RECT step = band;
  // One strip per 5 pixels of caption height, each 2 pixels shorter at top and bottom and 4%
  // darker: a 20-pixel caption gets 4 strips, the last covering the middle 8 rows.
  for (int i = 0; i < std::max(1, height / 5) && step.bottom > step.top; ++i) {
    FillSolid(dc, step, colour);
    colour = Scaled(colour, 0.96);
    InflateRect(&step, 0, -2);
  }
  const COLORREF frame = active ? RGB(64, 64, 64) : RGB(48, 48, 48);
  const COLORREF border = active ? RGB(128, 128, 128) : RGB(96, 96, 96);
  // The four border strips are the width of the sizing frame, with a dark line at the outer edge,
  // at the inner edge and under the caption.
  FillSolid(dc, RECT{0, 0, window.right, frameY}, border);
  FillSolid(dc, RECT{0, 0, frameX, window.bottom}, border);
  FillSolid(dc, RECT{window.right - frameX, 0, window.right, window.bottom}, border);
  FillSolid(dc, RECT{0, window.bottom - frameY, window.right, window.bottom}, border);
  FrameSolid(dc, window, frame);
  FrameSolid(dc, RECT{frameX - 1, frameY - 1, window.right - frameX + 1, window.bottom - frameY + 1}, frame);
  FillSolid(dc, RECT{band.left, band.bottom - 1, band.right, band.bottom}, frame);
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, DialogFonts.Caption);
  RECT text = band;
  text.left += 4;
  // The shadow copy, one pixel to the right, is drawn only on an active caption.
  if (active) {
    RECT shadow = text;
    OffsetRect(&shadow, 1, 0);
    SetTextColor(dc, RGB(34, 34, 34));
    DrawTextA(dc, caption.c_str(), -1, &shadow, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  SetTextColor(dc, active ? RGB(255, 255, 255) : RGB(224, 224, 224));
  DrawTextA(dc, caption.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  SetBkMode(dc, oldMode);
  ReleaseDC(dialog, dc);
  // A true result tells the caller the caption is done; the dialogs then set DWLP_MSGRESULT to
  // TRUE.
  return true;
}

void PrepareDialogFrame(HWND dialog, bool forceSmallCaption) {
  CaptionActive = true;
  // Themed dialogs other than the message-box style, or a forced small caption, get the small
  // caption height; otherwise the tool-window style is removed so the normal caption shows.
  if ((ThemedLook && DialogType != kDialogMessageBoxStyle) || forceSmallCaption) {
    CaptionMetric = SM_CYSMCAPTION;
  } else {
    SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) & ~WS_EX_TOOLWINDOW);
    CaptionMetric = SM_CYCAPTION;
  }
  if (TopMostMode) SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  RECT r;
  GetWindowRect(dialog, &r);
  // The height changes by the caption height less 18: with a 23-pixel caption the window grows by
  // 5 pixels.
  SetWindowPos(dialog, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + GetSystemMetrics(CaptionMetric) - 18,
               SWP_NOMOVE | SWP_NOZORDER);
}

void CenterWindowInRect(HWND window, const RECT& rect) {
  RECT r;
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  // A window larger than the rectangle gets a position before the rectangle's left or top edge.
  SetWindowPos(window, nullptr, rect.left + (rect.right - rect.left - width) / 2,
               rect.top + (rect.bottom - rect.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

RECT GetForegroundMonitorWorkArea() {
  RECT area{};
  // The primary work area is the result whenever the monitor functions are missing or fail.
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  using TMonitorFromWindow = HMONITOR(WINAPI*)(HWND, DWORD);
  using TGetMonitorInfo = BOOL(WINAPI*)(HMONITOR, MONITORINFO*);
  HMODULE user = GetModuleHandleA("user32.dll");
  auto fromWindow =
      reinterpret_cast<TMonitorFromWindow>(reinterpret_cast<void*>(GetProcAddress(user, "MonitorFromWindow")));
  auto info = reinterpret_cast<TGetMonitorInfo>(reinterpret_cast<void*>(GetProcAddress(user, "GetMonitorInfoA")));
  if (!fromWindow || !info) return area;
  HWND front = GetForegroundWindow();
  // Uses the monitor holding the foreground window, or the desktop window when there is none; the
  // nearest monitor is taken if the window lies on none.
  HMONITOR monitor = fromWindow(front ? front : GetDesktopWindow(), MONITOR_DEFAULTTONEAREST);
  MONITORINFO monitorInfo{};
  monitorInfo.cbSize = sizeof monitorInfo;
  if (monitor && info(monitor, &monitorInfo)) area = monitorInfo.rcWork;
  return area;
}

namespace {

// Splits at LF and drops a trailing CR. Empty lines become " ", so each still counts one line:
// "a\r\n\r\nb" gives "a", " ", "b", and an empty text gives one line.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line.empty() ? " " : line);
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

}  // namespace

SIZE MeasureTextExtent(HWND window, HFONT font, const std::string& text) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size;
}

int MeasureTextWidth(HWND window, HFONT font, const std::string& text) {
  return MeasureTextExtent(window, font, text).cx;
}

int MeasureWrappedTextHeight(HWND window, HFONT font, const std::string& text, int width) {
  // The line height is taken from "Wg", which has both a tall letter and a descender.
  const int lineHeight = MeasureTextExtent(window, font, "Wg").cy;
  const int usable = std::max(1, width - 6);
  const int blank = MeasureTextWidth(window, font, " ");
  int height = 0;
  for (const std::string& line : TextLines(text)) {
    height += lineHeight;
    int running = 0;
    std::size_t start = 0;
    bool first = true;
    while (start <= line.size()) {
      std::size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      const int word = MeasureTextWidth(window, font, line.substr(start, end - start));
      // With a usable width of 100, a blank of 4 and words of 60 and 50: 60 + 4 + 50 = 114 passes
      // 100, so a second line starts at 50. A single word wider than the line is not split.
      const int next = running + (first ? 0 : blank) + word;
      // A line breaks where the running width passes the usable width.
      if (!first && next > usable) {
        height += lineHeight;
        running = word;
      } else {
        running = next;
      }
      first = false;
      // Consecutive blanks give empty words, each adding a blank's width.
      start = end + 1;
    }
  }
  return height;
}

std::string GetDlgItemString(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthA(control);
  // One extra byte holds the terminator; the string is then cut to the count actually copied, so a
  // failed read gives an empty string.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int got = GetWindowTextA(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(0, got)));
  return text;
}

namespace {

// The hand, which Windows 95 and NT 4 do not have: the arrow there.
HCURSOR LinkCursor() {
  // The cursor is chosen once, on first use.
  static const HCURSOR cursor = [] {
    const HCURSOR hand = IsWindows95() || IsWindowsNT4() ? nullptr : LoadCursorA(nullptr, IDC_HAND);
    return hand ? hand : LoadCursorA(nullptr, IDC_ARROW);
  }();
  return cursor;
}

}  // namespace

bool TDialogLink::Track(HWND dialog, LPARAM at) {
  // The coordinates are cast to short, so positions left of or above the primary monitor come out
  // negative.
  const POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  // A hidden link is never hot.
  Hot = Shown && PtInRect(&Rect, point);
  if (Hot) {
    SetCursor(LinkCursor());
    InvalidateRect(dialog, &Rect, TRUE);
  }
  return Hot;
}

bool TDialogLink::SetCursorMessage(HWND dialog, WPARAM wParam) const {
  // This handles only WM_SETCURSOR for the dialog itself; DWLP_MSGRESULT TRUE keeps the default
  // handling from resetting the cursor.
  if (!Hot || reinterpret_cast<HWND>(wParam) != dialog) return false;
  SetCursor(LinkCursor());
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
  return true;
}

void TDialogLink::Draw(HDC dc, HFONT font, COLORREF color, const std::string& text, UINT align) const {
  if (!Shown) return;
  HGDIOBJ old = SelectObject(dc, font);
  // The transparent mode and text colour stay set on the DC after drawing; only the font is
  // restored.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  RECT r = Rect;
  DrawTextA(dc, text.c_str(), -1, &r, DT_SINGLELINE | align | DT_NOPREFIX);
  SelectObject(dc, old);
}
