// Time as the daemon sees it: a monotonic millisecond tick count, the wall
// clock, and the local date and time. Injected everywhere so tests never sleep.
#pragma once

#include <cstdint>

namespace korvex {

struct LocalDateTime {
  int year = 0;    // four digits
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  int millisecond = 0;
  int dayOfWeek = 0;  // 0 = Sunday .. 6 = Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start. 64 bits: a daemon that runs for
  // months passes 2^32 ms after 49.7 days, and due times, spans and the uptime
  // must not notice.
  virtual uint64_t TickMs() const = 0;
  // Milliseconds since the Unix epoch by the system's clock, which may be
  // stepped either way. A span that must hold against the outside world reads
  // it beside the tick: a paused virtual machine's tick stands still while
  // this one is set forward on resume.
  virtual int64_t WallMs() const = 0;
  virtual LocalDateTime Now() const = 0;
};

// The real clocks: CLOCK_MONOTONIC for ticks, CLOCK_REALTIME for the wall
// clock, localtime_r for the date.
class SystemClock final : public Clock {
 public:
  uint64_t TickMs() const override;
  int64_t WallMs() const override;
  LocalDateTime Now() const override;
};

}  // namespace korvex
