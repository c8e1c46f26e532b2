#pragma once
// An owner-drawn pie gauge: the done part of a circle from twelve o'clock clockwise, with the
// percentage in the middle. The window text repeats the percentage for tools.
#include <cstdint>

#include "ui/CustomControl.h"

class TGauge : public TCustomControl {
public:
  explicit TGauge(TComponent* owner);

  std::int64_t MinValue() const { return minValue_; }
  std::int64_t MaxValue() const { return maxValue_; }
  std::int64_t Progress() const { return progress_; }
  void SetMinValue(std::int64_t value);
  void SetMaxValue(std::int64_t value);
  void SetProgress(std::int64_t value);
  // 0 to 100; 0 while the range is empty.
  int PercentDone() const;

  bool ReadProperty(const TFormProperty& property) override;

protected:
  TCreateParams CreateParams() const override { return {"TGauge", 0, 0, false}; }
  void AfterCreate() override;
  void Paint(HDC dc, const RECT& r) override;

private:
  void Changed();

  std::int64_t minValue_ = 0;
  std::int64_t maxValue_ = 100;
  std::int64_t progress_ = 0;
  TColor foreColor_ = clNavy;
  TColor backColor_ = clWhite;
};
