/*
 * Keeps Min, Max and Position in fields and sends them to the common progress control, once in
 * AfterCreate and again from each setter.
 */
#include "ui/ProgressBar.h"

#include <commctrl.h>

TWinControl::TCreateParams TProgressBar::CreateParams() const { return {PROGRESS_CLASSA, PBS_SMOOTH, 0, true}; }

void TProgressBar::AfterCreate() {
  // The range goes first because the control clamps a position to its current range.
  Perform(PBM_SETRANGE32, static_cast<WPARAM>(min_), max_);
  Perform(PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

void TProgressBar::SetMin(int min) {
  min_ = min;
  Perform(PBM_SETRANGE32, static_cast<WPARAM>(min_), max_);
}

void TProgressBar::SetMax(int max) {
  max_ = max;
  Perform(PBM_SETRANGE32, static_cast<WPARAM>(min_), max_);
}

void TProgressBar::SetPosition(int position) {
  position_ = position;
  Perform(PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

bool TProgressBar::ReadProperty(const TFormProperty& property) {
  // Form values only set the fields; AfterCreate hands them to the control.
  if (property.name == "Min") min_ = PropertyInt(property);
  else if (property.name == "Max") max_ = PropertyInt(property);
  else if (property.name == "Position") position_ = PropertyInt(property);
  else return TWinControl::ReadProperty(property);
  return true;
}
