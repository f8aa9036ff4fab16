// The schedule of one periodic task or of the database reconnect probe.
#pragma once

#include <cstdint>

namespace korvex {

struct TIntervalTimer {
  uint64_t Due = 0;    // tick count (ms) at which it is next due
  int32_t Period = 0;  // seconds; 0 (or below) = never
  bool Running = false;
};

// Whether the task runs now. With `start`, (re)starts the schedule from now and
// reports a first firing unless the period is 0. Later firings advance Due by
// whole periods from the previous due time. Every period the settings can hold
// (up to 2^31 - 1 seconds) fits the 64-bit tick count.
bool IntervalElapsed(TIntervalTimer& timer, bool start, uint64_t nowTick);

}  // namespace korvex
