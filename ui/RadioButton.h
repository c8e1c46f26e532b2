#pragma once
// A radio button: checking it unchecks the radio buttons beside it (same parent) and runs
// OnClick, whether the user or the program checks it.
#include "ui/Control.h"

class TRadioButton : public TWinControl {
public:
  explicit TRadioButton(TComponent* owner) : TWinControl(owner) {}

  bool Checked() const { return checked_; }
  void SetChecked(bool checked);

  bool ReadProperty(const TFormProperty& property) override;

protected:
  TCreateParams CreateParams() const override { return {"BUTTON", WS_TABSTOP | BS_RADIOBUTTON, 0, true}; }
  void AfterCreate() override;
  bool ParentNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
  bool checked_ = false;
};
