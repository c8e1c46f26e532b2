#pragma once
// A line of static text on its parent's background; it never wraps.
#include "ui/Control.h"

class TLabel : public TWinControl {
public:
  explicit TLabel(TComponent* owner) : TWinControl(owner) {}

protected:
  TCreateParams CreateParams() const override { return {"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, true}; }
};
