/*
 * Checking a radio button sends the new state to its window, unchecks the other radio buttons in
 * the parent's Controls list and runs Click; a click notification from the parent takes the same
 * path.
 */
#include "ui/RadioButton.h"

void TRadioButton::SetChecked(bool checked) {
  // The early return ends the recursion: unchecking a sibling that is already unchecked does
  // nothing.
  if (checked_ == checked) return;
  checked_ = checked;
  Perform(BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  if (!checked) return;
  if (Parent()) {
    for (TWinControl* sibling : Parent()->Controls()) {
      auto* radio = dynamic_cast<TRadioButton*>(sibling);
      if (radio && radio != this) radio->SetChecked(false);
    }
  }
  Click();
}

void TRadioButton::AfterCreate() { Perform(BM_SETCHECK, checked_ ? BST_CHECKED : BST_UNCHECKED, 0); }

bool TRadioButton::ParentNotification(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  SetChecked(true);
  result = 0;
  return true;
}

bool TRadioButton::ReadProperty(const TFormProperty& property) {
  if (property.name == "Checked") {
    checked_ = PropertyBool(property);
    return true;
  }
  return TWinControl::ReadProperty(property);
}
