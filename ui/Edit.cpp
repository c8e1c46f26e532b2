/*
 * Wraps the system EDIT window class. CreateParams names the class and styles. AfterCreate applies
 * a read-only flag that was set before the window existed. WndProc lets OnKeyPress replace or drop
 * typed characters. ParentNotification turns the parent's WM_COMMAND notifications into OnChange
 * and OnEnter.
 */
#include "ui/Edit.h"

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
  SetColor(clWindow);
}

TWinControl::TCreateParams TEdit::CreateParams() const {
  return {"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, true};
}

void TEdit::AfterCreate() {
  if (readOnly_) Perform(EM_SETREADONLY, TRUE, 0);
}

// The flag is stored as well so that AfterCreate can apply it to a window created later.
void TEdit::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  Perform(EM_SETREADONLY, readOnly, 0);
}

// If the handler sets the key to 0, the character is swallowed. Otherwise the handler's key
// replaces wParam, cast through unsigned char so a character above 127 does not become a negative
// value.
LRESULT TEdit::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR && OnKeyPress) {
    char key = static_cast<char>(wParam);
    OnKeyPress(this, key);
    if (key == 0) return 0;
    wParam = static_cast<unsigned char>(key);
  }
  return TWinControl::WndProc(message, wParam, lParam);
}

// Returns true only for the two notifications it handles, with result 0; other codes return false
// and are left to the caller.
bool TEdit::ParentNotification(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND) return false;
  switch (HIWORD(wParam)) {
    case EN_CHANGE:
      if (OnChange) OnChange(this);
      break;
    case EN_SETFOCUS:
      if (OnEnter) OnEnter(this);
      break;
    default:
      return false;
  }
  result = 0;
  return true;
}

bool TEdit::ReadProperty(const TFormProperty& property) {
  if (property.name == "ReadOnly") {
    SetReadOnly(PropertyBool(property));
    return true;
  }
  return TWinControl::ReadProperty(property);
}

bool TEdit::ReadEvent(const std::string& event, const std::any& handler, const std::string& handlerName) {
  if (event == "OnChange") AssignHandler(OnChange, handler, event, handlerName);
  else if (event == "OnEnter") AssignHandler(OnEnter, handler, event, handlerName);
  else if (event == "OnKeyPress") AssignHandler(OnKeyPress, handler, event, handlerName);
  else return TWinControl::ReadEvent(event, handler, handlerName);
  return true;
}
