#pragma once
// A flat button that never takes the focus: a border shows while the mouse is over it.
#include "ui/CustomControl.h"

class TSpeedButton : public TCustomControl {
public:
  explicit TSpeedButton(TComponent* owner);

  bool Flat() const { return flat_; }
  void SetFlat(bool flat);

  bool ReadProperty(const TFormProperty& property) override;

protected:
  TCreateParams CreateParams() const override { return {"TSpeedButton", 0, 0, false}; }
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc, const RECT& client) override;

private:
  void SetHot(bool hot);

  bool flat_ = true;
  bool hot_ = false;
  bool pressed_ = false;
};
