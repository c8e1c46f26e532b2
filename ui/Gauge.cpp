/*
 * Pie gauge painted inside TCustomControl's paint block. The setters store a value and call
 * Changed. Once the window exists, Changed writes the percentage as window text and invalidates;
 * for values set earlier, AfterCreate makes that call. Paint draws the background circle, the done
 * sector and the centred label.
 */
#include "ui/Gauge.h"

#include <cmath>
#include <numbers>
#include <string>

// The class is registered under the name that CreateParams gives.
TGauge::TGauge(TComponent* owner) : TCustomControl(owner) { RegisterOwnClass("TGauge"); }

void TGauge::SetMinValue(std::int64_t value) {
  minValue_ = value;
  Changed();
}

void TGauge::SetMaxValue(std::int64_t value) {
  maxValue_ = value;
  Changed();
}

void TGauge::SetProgress(std::int64_t value) {
  progress_ = value;
  Changed();
}

// With min 0, max 200 and progress 50, the result is 50*100/200=25. Progress 250 is clamped to
// 100, below min gives 0, and a range of 0 or less gives 0.
int TGauge::PercentDone() const {
  const std::int64_t range = maxValue_ - minValue_;
  if (range <= 0) return 0;
  std::int64_t done = progress_ - minValue_;
  if (done < 0) done = 0;
  if (done > range) done = range;
  return static_cast<int>(done * 100 / range);
}

void TGauge::AfterCreate() { Changed(); }

void TGauge::Changed() {
  if (!Handle()) return;
  SetWindowTextA(Handle(), (std::to_string(PercentDone()) + "%").c_str());
  Invalidate();
}

void TGauge::Paint(HDC dc, const RECT& r) {
  TBrushHandle back(CreateSolidBrush(ColorToRGB(backColor_)));
  TBrushHandle fore(CreateSolidBrush(ColorToRGB(foreColor_)));
  {
    TSelectObject brush(dc, back.Get());
    Ellipse(dc, r.left, r.top, r.right, r.bottom);
  }
  const int percent = PercentDone();
  if (percent > 0) {
    TSelectObject brush(dc, fore.Get());
    // 100 percent is drawn as a full ellipse rather than as a pie whose start and end points
    // coincide.
    if (percent >= 100) {
      Ellipse(dc, r.left, r.top, r.right, r.bottom);
    } else {
      const double cx = (r.left + r.right) / 2.0;
      const double cy = (r.top + r.bottom) / 2.0;
      const double angle = 2 * std::numbers::pi * percent / 100.0;
      // Pie runs counter-clockwise from its start to its end point: start at the done angle.
      const int endX = static_cast<int>(cx);
      const int endY = r.top;
      const int startX = static_cast<int>(cx + std::sin(angle) * (r.right - r.left));
      const int startY = static_cast<int>(cy - std::cos(angle) * (r.bottom - r.top));
      Pie(dc, r.left, r.top, r.right, r.bottom, startX, startY, endX, endY);
    }
  }
  const std::string text = std::to_string(percent) + "%";
  // Readable on both colours of the pie.
  SetBkColor(dc, ColorToRGB(backColor_));
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // The client rectangle starts at 0,0, so half of right and bottom is the centre; the box is
  // padded 2 pixels on each side.
  RECT box{(r.right - size.cx) / 2 - 2, (r.bottom - size.cy) / 2, (r.right + size.cx) / 2 + 2, (r.bottom + size.cy) / 2};
  SetBkMode(dc, OPAQUE);
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Values are stored without Changed, since they are read before the window exists and AfterCreate
// applies them.
bool TGauge::ReadProperty(const TFormProperty& property) {
  const std::string& name = property.name;
  if (name == "Kind") {
    if (PropertyIdent(property) != "gkPie") throw EReadError("Form description: only the pie gauge (gkPie) exists");
  } else if (name == "MinValue") minValue_ = PropertyInt(property);
  else if (name == "MaxValue") maxValue_ = PropertyInt(property);
  else if (name == "Progress") progress_ = PropertyInt(property);
  else if (name == "ForeColor") foreColor_ = static_cast<TColor>(PropertyInt(property));
  else if (name == "BackColor") backColor_ = static_cast<TColor>(PropertyInt(property));
  else return TWinControl::ReadProperty(property);
  return true;
}
