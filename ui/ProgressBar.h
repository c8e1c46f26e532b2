/*
 * Getters answer from the cached fields; setters also send the value to the control.
 */
#pragma once
// A horizontal progress bar from Min to Max.
#include "ui/Control.h"

class TProgressBar : public TWinControl {
public:
  explicit TProgressBar(TComponent* owner) : TWinControl(owner) {}

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetMin(int min);
  void SetMax(int max);
  void SetPosition(int position);

  bool ReadProperty(const TFormProperty& property) override;

protected:
  TCreateParams CreateParams() const override;
  void AfterCreate() override;

private:
  // The defaults match the common control's own range of 0 to 100.
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
};
