// Interval timer schedule.
#include "base/interval_timer.h"

namespace korvex {

bool IntervalElapsed(TIntervalTimer& timer, bool start, uint32_t nowTick) {
  if (start) {
    timer.Running = true;
    timer.Due = nowTick;
  }
  if (timer.Period == 0) timer.Running = false;
  if (!timer.Running) return false;
  // Signed difference: correct while due and now are within 2^31 ms (24 days).
  const bool later = static_cast<int32_t>(nowTick - timer.Due) > 0;
  if (start || later) {
    timer.Due += static_cast<uint32_t>(timer.Period) * 1000u;
    return true;
  }
  return false;
}

}  // namespace korvex
