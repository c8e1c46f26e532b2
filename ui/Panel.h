#pragma once
// A coloured container with a raised bevel and a centred caption.
#include "ui/Control.h"

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
public:
  explicit TPanel(TComponent* owner);

  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut bevel);

  bool ReadProperty(const TFormProperty& property) override;

protected:
  TCreateParams CreateParams() const override;
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
  void Paint(HDC dc);
  TBevelCut bevelOuter_ = TBevelCut::bvRaised;
};
