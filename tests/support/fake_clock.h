// A clock the test moves by hand. Its tick count may be read from worker
// threads while the test moves it; the date-time belongs to the test's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"
#include "base/date_time.h"

namespace korvex::test {

class FakeClock final : public Clock {
 public:
  uint64_t TickMs() const override { return tick; }
  LocalDateTime Now() const override { return now; }

  void Advance(uint64_t ms) { tick += ms; }
  // Moves the local date-time (and the tick count with it); negative moves set the clock back.
  void AdvanceTime(int64_t ms) {
    now = FromLocalMs(ToLocalMs(now) + ms);
    tick += static_cast<uint64_t>(ms);
  }

  std::atomic<uint64_t> tick{1000};
  LocalDateTime now{2026, 12, 16, 10, 20, 30, 0, 3};
};

}  // namespace korvex::test
