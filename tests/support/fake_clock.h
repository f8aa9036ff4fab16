// A clock the test moves by hand.
#pragma once

#include "shell/clock.h"

namespace korvex::test {

class FakeClock final : public Clock {
 public:
  uint32_t TickMs() const override { return tick; }
  LocalDateTime Now() const override { return now; }

  void Advance(uint32_t ms) { tick += ms; }  // wraps like the real tick count

  uint32_t tick = 1000;
  LocalDateTime now{2026, 12, 16, 10, 20, 30, 0, 3};
};

}  // namespace korvex::test
