/*
 * The bar runs in simple mode with one text, kept in simpleText_ and sent to the window whenever a
 * handle exists.
 */
#include "ui/StatusBar.h"

#include <commctrl.h>

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
  SetHeight(19);
  SetAlign(TAlign::alBottom);
}

TWinControl::TCreateParams TStatusBar::CreateParams() const {
  // CCS_NORESIZE and CCS_NOPARENTALIGN leave size and place to the alBottom alignment set in the
  // constructor.
  return {STATUSCLASSNAMEA, CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0, true};
}

void TStatusBar::AfterCreate() {
  Perform(SB_SIMPLE, TRUE, 0);
  SetSimpleText(simpleText_);
}

void TStatusBar::SetSimpleText(const std::string& text) {
  simpleText_ = text;
  // Before creation the text is only stored; AfterCreate sends it.
  if (!Handle()) return;
  Perform(SB_SETTEXTA, SB_SIMPLEID, reinterpret_cast<LPARAM>(text.c_str()));
  // The window text (the hidden first part) repeats it for tools that read windows.
  SetWindowTextA(Handle(), text.c_str());
}

bool TStatusBar::ReadProperty(const TFormProperty& property) {
  if (property.name == "SimpleText") {
    simpleText_ = PropertyText(property);
    return true;
  }
  return TWinControl::ReadProperty(property);
}
