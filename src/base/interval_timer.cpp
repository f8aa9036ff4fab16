// Interval timer schedule.
#include "base/interval_timer.h"

namespace korvex {

bool IntervalElapsed(TIntervalTimer& timer, bool start, uint64_t nowTick) {
  if (start) {
    timer.Running = true;
    timer.Due = nowTick;
  }
  // A negative period has no meaning; it never runs, like 0.
  if (timer.Period <= 0) timer.Running = false;
  if (!timer.Running) return false;
  if (start || nowTick > timer.Due) {
    timer.Due += static_cast<uint64_t>(timer.Period) * 1000u;
    return true;
  }
  return false;
}

}  // namespace korvex
