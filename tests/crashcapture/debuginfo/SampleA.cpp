/*
 * Implements the rectangle's area as the absolute product of its sides, and sums each shape's
 * Scaled(2) over an array.
 */
#include "SampleShapes.h"

namespace sample {

int Rectangle::Area() const {
  int area = width_ * height_;
  if (area < 0) area = -area;
  return area;
}

int SumOfAreas(const Shape* const* shapes, int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    sum += shapes[i]->Scaled(2);
    // The running total is clamped after every addition, keeping it between 0 and 1048576.
    sum = Clamp(sum, 0, 1 << 20);
  }
  return sum;
}

}  // namespace sample
