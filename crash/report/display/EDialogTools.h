#pragma once
// What the crash dialogs share: their fonts, the caption drawn in the themed look, the
// auto-close and keep-in-front timers, monitor work areas and text measuring.
#include <windows.h>

#include <string>

// Timer ids of every crash dialog.
enum : UINT_PTR { kPaintCheckTimer = 1, kAutoCloseTimer = 2, kKeepInFrontTimer = 3 };

struct TDialogFontSet {
  HFONT Caption = nullptr;
  HFONT Message = nullptr;
  HFONT LinkBold = nullptr;  // underlined and bold
  HFONT Link = nullptr;      // underlined
  HFONT Bold = nullptr;
  HFONT Fixed = nullptr;  // rich-text pages and edit fields
  HFONT List = nullptr;   // list pages
  std::string FixedFace;
  int FixedPoints = 0;
};
// The fonts of the dialog now showing; made when a dialog initialises, freed when it ends.
extern TDialogFontSet DialogFonts;
void CreateDialogFontSet(HWND dialog);
void FreeDialogFontSet();

// Top-most mode (the window is top-most itself) and the auto-close seconds of the options.
void SetDialogTimerOptions(bool topMost, int autoCloseSeconds);
bool DialogTopMostMode();
void StartAutoCloseTimer(HWND dialog);
void StopAutoCloseTimer(HWND dialog);
void RestartAutoCloseCount();
void StartKeepInFront(HWND dialog);
void StopKeepInFront(HWND dialog);
// The auto-close and keep-in-front ticks; false for another timer.
bool HandleDialogTimer(HWND dialog, UINT_PTR id);
// Input messages (mouse buttons, keys, non-client clicks) restart the auto-close count.
bool IsUserInputMessage(UINT message);

// The themed caption for WM_NCPAINT and WM_NCACTIVATE; true when it was drawn (the message is
// then answered as handled).
bool PaintDialogCaption(HWND dialog, UINT message, WPARAM wParam, const std::string& caption);
void PrepareDialogFrame(HWND dialog, bool forceSmallCaption);

void CenterWindowInRect(HWND window, const RECT& rect);
RECT GetForegroundMonitorWorkArea();

int MeasureWrappedTextHeight(HWND window, HFONT font, const std::string& text, int width);
SIZE MeasureTextExtent(HWND window, HFONT font, const std::string& text);
int MeasureTextWidth(HWND window, HFONT font, const std::string& text);
std::string GetDlgItemString(HWND dialog, int id);

// A text drawn as a link on a dialog's face: the hand cursor over it, a click inside it.
struct TDialogLink {
  RECT Rect{};
  bool Shown = false;
  bool Hot = false;

  // Where the pointer stands now (WM_MOUSEMOVE, WM_LBUTTONUP's lParam); true when on the link.
  bool Track(HWND dialog, LPARAM at);
  // WM_SETCURSOR: true when the hand was set and the message is answered.
  bool SetCursorMessage(HWND dialog, WPARAM wParam) const;
  void Draw(HDC dc, HFONT font, COLORREF color, const std::string& text, UINT align) const;
};
