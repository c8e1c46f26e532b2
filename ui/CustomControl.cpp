/*
 * Custom controls paint in a fixed order: the background brush fills the client area, the font and
 * text colour are selected over a transparent background, and then the virtual Paint draws.
 * WM_ERASEBKGND is answered with 1 without drawing, so the background is filled only once, inside
 * WM_PAINT.
 */
#include "ui/CustomControl.h"

namespace {
// BeginPaint and EndPaint for one scope.
class TPaintBlock {
public:
  // Members initialise in declaration order, so paint_ exists before BeginPaint fills it, and the
  // DC lasts for the whole scope.
  explicit TPaintBlock(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {}
  TPaintBlock(const TPaintBlock&) = delete;
  TPaintBlock& operator=(const TPaintBlock&) = delete;
  ~TPaintBlock() { EndPaint(window_, &paint_); }
  HDC Dc() const { return dc_; }

private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC dc_;
};
}  // namespace

LRESULT TCustomControl::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      const TPaintBlock block(Handle());
      RECT client{};
      GetClientRect(Handle(), &client);
      FillRect(block.Dc(), &client, BackgroundBrush());
      const TSelectObject font(block.Dc(), Font().Handle());
      SetBkMode(block.Dc(), TRANSPARENT);
      SetTextColor(block.Dc(), ColorToRGB(Font().Color()));
      Paint(block.Dc(), client);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      return TWinControl::WndProc(message, wParam, lParam);
  }
}
