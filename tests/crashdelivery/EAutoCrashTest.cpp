#include <gtest/gtest.h>

#include <vector>

#include "crash/capture/handler/EExceptionManager.h"

// The rule that ends a program that keeps failing: as many failures as the count, the first and
// the last no further apart than the window.
TEST(AutoCrash, TheLatestFailuresWithinTheWindow) {
  constexpr double kMinute = 1.0 / 1440;
  const double start = 46000.5;
  static constexpr struct {
    int count;
    int windowMinutes;
    int failures;
    double spacingMinutes;
    bool due;
  } kCases[] = {
      {3, 1, 3, 0.25, true},    // well inside
      {3, 1, 3, 0.49, true},    // the last just inside the window
      {3, 1, 3, 0.51, false},   // just past it
      {3, 1, 2, 0.1, false},    // fewer failures than the count
      {1, 0, 1, 0, true},       // one failure is enough
      {0, 1, 0, 0, false},      // a count of 0 never ends the program
      {-2, 1, 0, 0, false},     // nor a negative one
      {3, 0, 3, 0.001, false},  // no window at all
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    std::vector<TDateTime> times;
    for (int i = 0; i < c.failures; ++i) times.push_back(start + i * c.spacingMinutes * kMinute);
    EXPECT_EQ(IsAutoCrashDue(times, c.count, c.windowMinutes), c.due) << "row " << row;
  }
}
