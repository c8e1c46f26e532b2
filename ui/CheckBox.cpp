/*
 * Keeps its own checked state and pushes it to the button with BM_SETCHECK; each BN_CLICKED from
 * the parent flips it through SetChecked.
 */
#include "ui/CheckBox.h"

void TCheckBox::SetChecked(bool checked) {
  // An unchanged value returns early, so Click runs only on a real change.
  if (checked_ == checked) return;
  checked_ = checked;
  Perform(BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  Click();
}

void TCheckBox::AfterCreate() { Perform(BM_SETCHECK, checked_ ? BST_CHECKED : BST_UNCHECKED, 0); }

bool TCheckBox::ParentNotification(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  SetChecked(!checked_);
  result = 0;
  return true;
}

bool TCheckBox::ReadProperty(const TFormProperty& property) {
  if (property.name == "Checked") {
    checked_ = PropertyBool(property);
    return true;
  }
  return TWinControl::ReadProperty(property);
}
