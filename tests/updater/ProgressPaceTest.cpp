#include <gtest/gtest.h>

#include <chrono>

#include "app/ProgressPace.h"

TEST(ProgressPace, ShowsFirstLastAndOneEventPerInterval) {
  using std::chrono::milliseconds;
  static constexpr struct {
    int atMs;
    bool last;
    bool restart;  // a new transfer starts before this event
    bool shown;
  } kCases[] = {
      {0, false, false, true},      // the first event of a transfer
      {10, false, false, false},    // pieces that come fast are not each repainted
      {99, false, false, false},
      {100, false, false, true},    // a tenth of a second after the last one shown
      {150, false, false, false},
      {160, true, false, true},     // the last event always: the display ends at the end
      {170, false, true, true},     // the next transfer's first event, however soon
      {180, false, false, false},
      {5000, false, false, true},   // a slow transfer shows every event
      {10000, false, false, true},
  };
  TProgressPace pace;
  const auto start = TProgressPace::TClock::time_point{} + std::chrono::hours(1);
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    if (c.restart) pace.Restart();
    EXPECT_EQ(pace.Due(c.last, start + milliseconds(c.atMs)), c.shown) << "row " << row;
  }
}
