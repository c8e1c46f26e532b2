#pragma once
// The sample library of the debug-data reader tests: shapes whose small members the compiler
// inlines, so that addresses inside them answer with the caller's line.

namespace sample {

class Shape {
public:
  virtual ~Shape() = default;
  virtual int Area() const = 0;
  int Scaled(int factor) const {
    int area = Area();
    return area * factor + factor / 2;
  }
};

class Rectangle : public Shape {
public:
  Rectangle(int width, int height) : width_(width), height_(height) {}
  int Area() const override;
  int Perimeter() const { return 2 * (width_ + height_); }

private:
  int width_, height_;
};

template <typename T>
T Clamp(T value, T low, T high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

int SumOfAreas(const Shape* const* shapes, int count);

}  // namespace sample
