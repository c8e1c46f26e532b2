#pragma once
// Paces the progress shown during a transfer or an archive operation. Under Wine a new status
// text and the repaint that follows cost some milliseconds, more than a 64 KiB piece of a
// download over a fast network takes to arrive: shown on every event, the display would set
// the pace of the transfer. Ten times a second is as smooth to the eye.
#include <chrono>

class TProgressPace {
public:
  using TClock = std::chrono::steady_clock;
  static constexpr TClock::duration kInterval = std::chrono::milliseconds(100);

  // A new transfer or operation: its first event is shown.
  void Restart() { shown_ = false; }
  // True when the event at now is to be shown: the first one, the last one (the display
  // must not stop short of the end), and any that comes kInterval after the last shown.
  bool Due(bool last, TClock::time_point now = TClock::now());

private:
  bool shown_ = false;
  TClock::time_point lastShown_{};
};
