// A small library whose code the lookup tests resolve: free functions, methods, a template, a
// lambda and inlined helpers, so that its code has every kind of place.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace lookuplib {

// Builds a small library whose exported LookupLibWork runs through a virtual override, a class
// template instance, a sort lambda, an inline helper called directly and through std::function,
// and a map, so that the lookup tests find code of each kind.
class TShape {
public:
  explicit TShape(int sides) : sides_(sides) {}
  virtual ~TShape() = default;
  virtual int Corners() const { return sides_; }
  // Corners is virtual, so on a TSquare this reads 4 plus extra_.
  std::string Describe() const { return "shape of " + std::to_string(Corners()) + " sides"; }

private:
  int sides_;
};

class TSquare : public TShape {
public:
  TSquare() : TShape(4) {}
  int Corners() const override { return 4 + extra_; }
  void Grow(int by) { extra_ += by; }

private:
  int extra_ = 0;
};

template <typename T>
T SumOf(const std::vector<T>& values) {
  return std::accumulate(values.begin(), values.end(), T{});
}

inline int Twice(int value) { return value * 2; }

int CountWords(const std::string& text) {
  int words = 0;
  bool inWord = false;
  for (char c : text) {
    // Any character but a space counts, so "shape of 4 sides" gives 4 words.
    const bool letter = c != ' ';
    if (letter && !inWord) ++words;
    inWord = letter;
  }
  return words;
}

}  // namespace lookuplib

extern "C" __declspec(dllexport) int LookupLibWork(int seed) {
  using namespace lookuplib;
  std::vector<int> values(static_cast<std::size_t>(seed % 7 + 3));
  std::iota(values.begin(), values.end(), seed);
  // Sorts by doubled value, largest first: seed 0 gives 0,1,2 sorted to 2,1,0.
  std::sort(values.begin(), values.end(), [](int a, int b) { return Twice(a) > Twice(b); });
  TSquare square;
  square.Grow(seed % 3);
  std::map<std::string, int> counts;
  counts[square.Describe()] = CountWords(square.Describe());
  std::function<int(int)> twice = Twice;
  // For seed 0: 3 + twice(4) = 8 + 4 words + 4 (from 1.5 + 2.5) gives 19.
  return SumOf(values) + twice(square.Corners()) + counts.begin()->second + static_cast<int>(SumOf<double>({1.5, 2.5}));
}
