// A tick count that goes on while the machine sleeps (CLOCK_BOOTTIME), for the
// spans that must hold against the world outside: a daemon that wakes from a
// suspend finds its lease on the standby lock long gone, where the monotonic
// clock would have stood still. The wall clock and the date-time are the
// system's. Any thread.
#pragma once

#include "base/clock.h"

namespace korvex {

class BootClock final : public Clock {
 public:
  uint64_t TickMs() const override;
  int64_t WallMs() const override { return system_.WallMs(); }
  LocalDateTime Now() const override { return system_.Now(); }

 private:
  SystemClock system_;
};

}  // namespace korvex
