#pragma once
// A check box whose OnClick runs whenever its state changes, by the user or by the program.
#include "ui/Control.h"

class TCheckBox : public TWinControl {
public:
  explicit TCheckBox(TComponent* owner) : TWinControl(owner) {}

  bool Checked() const { return checked_; }
  void SetChecked(bool checked);

  bool ReadProperty(const TFormProperty& property) override;

protected:
  TCreateParams CreateParams() const override { return {"BUTTON", WS_TABSTOP | BS_CHECKBOX, 0, true}; }
  void AfterCreate() override;
  bool ParentNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
  bool checked_ = false;
};
