/*
 * Implements a button that draws itself: mouse messages set the hot and pressed flags, Paint draws
 * the edge and caption from them, and Click runs only when a press ends with the pointer still
 * inside.
 */
#include "ui/SpeedButton.h"

TSpeedButton::TSpeedButton(TComponent* owner) : TCustomControl(owner) { RegisterOwnClass("TSpeedButton"); }

void TSpeedButton::SetFlat(bool flat) {
  flat_ = flat;
  Invalidate();
}

void TSpeedButton::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  if (hot) {
    // Leave tracking ends after one WM_MOUSELEAVE, so it is asked for again each time the button
    // turns hot.
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Handle(), 0};
    TrackMouseEvent(&track);
  }
  Invalidate();
}

void TSpeedButton::Paint(HDC dc, const RECT& client) {
  RECT r = client;
  // A pressed button looks sunken; an unpressed flat one shows its raised edge only while hot.
  if (pressed_) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  else if (!flat_ || hot_) DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
  const std::string caption = Caption();
  if (pressed_) OffsetRect(&r, 1, 1);
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  if (Enabled()) {
    DrawTextA(dc, caption.c_str(), static_cast<int>(caption.size()), &r, format);
  } else {
    // The engraved look of a disabled caption.
    OffsetRect(&r, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextA(dc, caption.c_str(), static_cast<int>(caption.size()), &r, format);
    OffsetRect(&r, -1, -1);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    DrawTextA(dc, caption.c_str(), static_cast<int>(caption.size()), &r, format);
  }
}

LRESULT TSpeedButton::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEMOVE:
      SetHot(true);
      return 0;
    case WM_MOUSELEAVE:
      SetHot(false);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      pressed_ = true;
      // Capture sends the button-up here even when the pointer is released outside.
      SetCapture(Handle());
      Invalidate();
      return 0;
    case WM_LBUTTONUP: {
      const bool wasPressed = pressed_;
      pressed_ = false;
      if (GetCapture() == Handle()) ReleaseCapture();
      Invalidate();
      RECT r{};
      GetClientRect(Handle(), &r);
      // The short casts keep coordinates left of or above the button negative, and PtInRect then
      // rejects them.
      const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (wasPressed && PtInRect(&r, at)) Click();
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Losing capture cancels the press, so the later button-up runs no Click.
      pressed_ = false;
      Invalidate();
      return 0;
    case BM_CLICK:
      // Lets tools press the button as they press any other.
      if (Enabled()) Click();
      return 0;
    case WM_ENABLE:
      // Repaint so the caption switches between normal and engraved.
      Invalidate();
      break;
    default:
      break;
  }
  return TCustomControl::WndProc(message, wParam, lParam);
}

bool TSpeedButton::ReadProperty(const TFormProperty& property) {
  if (property.name == "Flat") {
    SetFlat(PropertyBool(property));
    return true;
  }
  return TWinControl::ReadProperty(property);
}
