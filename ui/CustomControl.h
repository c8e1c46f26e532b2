#pragma once
// Base of the controls that paint themselves. The paint block lives here: the background
// filled with the control's colour (the erase step is skipped, so a control that repaints often
// does not flicker), the font selected and its colour set on a transparent background; Paint
// draws the rest.
#include "ui/Control.h"

class TCustomControl : public TWinControl {
public:
  using TWinControl::TWinControl;

protected:
  // Called for WM_PAINT with the prepared device context and the client area.
  virtual void Paint(HDC dc, const RECT& client) = 0;
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
