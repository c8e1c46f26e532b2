#pragma once
// A status bar at the bottom of its parent showing one simple text.
#include <string>

#include "ui/Control.h"

class TStatusBar : public TWinControl {
public:
  explicit TStatusBar(TComponent* owner);

  const std::string& SimpleText() const { return simpleText_; }
  void SetSimpleText(const std::string& text);

  bool ReadProperty(const TFormProperty& property) override;

protected:
  TCreateParams CreateParams() const override;
  void AfterCreate() override;

private:
  std::string simpleText_;
};
