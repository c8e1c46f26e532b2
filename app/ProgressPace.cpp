/*
 * Only a shown event moves lastShown_, so skipped events never push the next one back.
 */
#include "app/ProgressPace.h"

bool TProgressPace::Due(bool last, TClock::time_point now) {
  if (shown_ && !last && now - lastShown_ < kInterval) return false;
  shown_ = true;
  lastShown_ = now;
  return true;
}
