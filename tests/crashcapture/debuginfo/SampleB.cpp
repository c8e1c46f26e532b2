/*
 * Exports two C functions. SampleMeasure builds two rectangles, folds their summed areas and
 * perimeters into a hash and adds a clamped side difference. SampleRatio divides two doubles and
 * limits the result.
 */
#include "SampleShapes.h"

namespace {

int Fold(const int* values, int count) {
  int folded = 17;
  for (int i = 0; i < count; ++i) {
    // Starting from 17, each value is mixed in as folded * 31 + value, so a single value 1 gives
    // 528. Totals above 100000 are reduced modulo 9973.
    folded = folded * 31 + values[i];
    if (folded > 100000) folded %= 9973;
  }
  return folded;
}

}  // namespace

extern "C" __declspec(dllexport) int SampleMeasure(int width, int height) {
  sample::Rectangle first(width, height), second(height + 1, width + 2);
  const sample::Shape* shapes[] = {&first, &second};
  int values[] = {sample::SumOfAreas(shapes, 2), first.Perimeter(), second.Perimeter()};
  return Fold(values, 3) + sample::Clamp(width - height, -5, 5);
}

extern "C" __declspec(dllexport) double SampleRatio(double a, double b) {
  // A zero divisor returns 0 instead of dividing.
  if (b == 0) return 0;
  return sample::Clamp(a / b, -1000.0, 1000.0);
}
