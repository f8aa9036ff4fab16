// The real clocks' wall readings: milliseconds since the Unix epoch, the
// same on both, so a span read on either compares with the other's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/clock.h"
#include "platform/boot_clock.h"

namespace korvex {
namespace {

int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Clocks, WallReadingsAreMillisecondsSinceTheEpoch) {
  SystemClock system;
  BootClock boot;
  for (const Clock* clock : {static_cast<const Clock*>(&system), static_cast<const Clock*>(&boot)}) {
    const int64_t before = SystemNowMs();
    const int64_t wall = clock->WallMs();
    const int64_t after = SystemNowMs();
    EXPECT_GE(wall, before);
    EXPECT_LE(wall, after);
  }
}

}  // namespace
}  // namespace korvex
