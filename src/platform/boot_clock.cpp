// The boot-time clock.
#include "platform/boot_clock.h"

#include <ctime>

namespace korvex {

// Boot-time seconds and nanoseconds folded into milliseconds; 3 s and 999999999 ns give 3999.
uint64_t BootClock::TickMs() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace korvex
