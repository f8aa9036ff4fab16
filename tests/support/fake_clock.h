// A clock the test moves by hand. Its tick count and wall clock may be read
// from worker threads while the test moves them; the date-time belongs to the
// test's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"
#include "base/date_time.h"

namespace korvex::test {

class FakeClock final : public Clock {
 public:
  uint64_t TickMs() const override { return tick; }
  int64_t WallMs() const override { return wall; }
  LocalDateTime Now() const override { return now; }

  // Time passes: the tick and the wall clock move together.
  void Advance(uint64_t ms) {
    tick += ms;
    wall += static_cast<int64_t>(ms);
  }
  // Moves the local date-time (and the tick count and wall clock with it); negative moves set the clock back.
  void AdvanceTime(int64_t ms) {
    now = FromLocalMs(ToLocalMs(now) + ms);
    tick += static_cast<uint64_t>(ms);
    wall += ms;
  }
  // The wall clock alone is set, either way: an NTP step, or a paused virtual machine resumed.
  void StepWall(int64_t ms) { wall += ms; }

  std::atomic<uint64_t> tick{1000};
  std::atomic<int64_t> wall{1'797'416'430'000};  // 2026-12-16 10:20:30 UTC
  LocalDateTime now{2026, 12, 16, 10, 20, 30, 0, 3};
};

}  // namespace korvex::test
