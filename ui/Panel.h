#pragma once
// A coloured container with a raised bevel and a centred caption.
#include "ui/CustomControl.h"

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TCustomControl {
public:
  explicit TPanel(TComponent* owner);

  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut bevel);

  bool ReadProperty(const TFormProperty& property) override;

protected:
  TCreateParams CreateParams() const override;
  void Paint(HDC dc, const RECT& client) override;

private:
  TBevelCut bevelOuter_ = TBevelCut::bvRaised;
};
