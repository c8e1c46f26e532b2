#pragma once
// A single-line edit with a settable background colour (e.g. light yellow for bad input).
#include "ui/Control.h"

class TEdit : public TWinControl {
public:
  explicit TEdit(TComponent* owner);

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);

  // When the text changes, by the user or by the program.
  TNotifyEvent OnChange;
  // When the edit receives the focus.
  TNotifyEvent OnEnter;
  // For each typed character; setting Key to 0 drops it.
  TKeyPressEvent OnKeyPress;

  bool ReadProperty(const TFormProperty& property) override;
  bool ReadEvent(const std::string& event, const std::any& handler, const std::string& handlerName) override;

protected:
  TCreateParams CreateParams() const override;
  void AfterCreate() override;
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool ParentNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
  bool readOnly_ = false;
};
