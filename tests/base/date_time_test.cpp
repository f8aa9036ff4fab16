// Local date-time arithmetic.
#include "base/date_time.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// Day 0 is 1899-12-30 at midnight, so 1900-01-01 lies exactly two days later. The last field is
// the weekday, with Wednesday as 3.
TEST(DateTime, EpochLeapDaysAndRoundTrips) {
  EXPECT_EQ(ToLocalMs({1899, 12, 30, 0, 0, 0, 0, 6}), 0);
  EXPECT_EQ(ToLocalMs({1900, 1, 1, 0, 0, 0, 0, 1}), 2 * 86'400'000LL);
  // 2024-02-29 exists, 2100-02-29 does not: a day after Feb 28 2100 is Mar 1.
  const LocalDateTime leap = FromLocalMs(ToLocalMs({2024, 2, 28, 23, 59, 59, 999, 3}) + 1);
  EXPECT_EQ(leap.month, 2);
  EXPECT_EQ(leap.day, 29);
  // 2100 is divisible by 100 but not by 400, so February has 28 days and one day on lands on March
  // 1.
  const LocalDateTime noLeap = FromLocalMs(ToLocalMs({2100, 2, 28, 12, 0, 0, 0, 0}) + 86'400'000LL);
  EXPECT_EQ(noLeap.month, 3);
  EXPECT_EQ(noLeap.day, 1);
  const LocalDateTime t{2026, 12, 16, 10, 20, 30, 456, 3};
  const LocalDateTime back = FromLocalMs(ToLocalMs(t));
  EXPECT_EQ(FormatShortDateTime(back), "16.12.2026 10:20:30");
  EXPECT_EQ(back.millisecond, 456);
  EXPECT_EQ(back.dayOfWeek, 3);           // a Wednesday
  // One millisecond before day 0 must floor into 1899-12-29 at 23:59:59.999 rather than truncate
  // toward zero.
  EXPECT_EQ(FromLocalMs(-1).year, 1899);  // before the epoch
  EXPECT_EQ(FromLocalMs(-1).hour, 23);
}

// Seconds are dropped, so 59999 ms still shows 0 minutes. Hours and minutes take two digits, while
// days take as many as they need.
TEST(UptimeTextTest, FormatsDaysHoursMinutesWithTrailingBlank) {
  EXPECT_EQ(UptimeText(0), "Uptime: 0 d 00 h 00 m ");
  EXPECT_EQ(UptimeText(59999), "Uptime: 0 d 00 h 00 m ");
  EXPECT_EQ(UptimeText(((1 * 24 + 2) * 60 + 3) * 60000u), "Uptime: 1 d 02 h 03 m ");
  EXPECT_EQ(UptimeText(41u * 1440 * 60000 + 23 * 3600000 + 59 * 60000), "Uptime: 41 d 23 h 59 m ");
  // Past 2^32 ms (49.7 days) the count goes on.
  const struct {
    uint64_t ms;
    const char* text;
  } longRuns[] = {
      {uint64_t{50} * 1440 * 60000 + 60000, "Uptime: 50 d 00 h 01 m "},
      {uint64_t{400} * 1440 * 60000 + 7 * 3600000, "Uptime: 400 d 07 h 00 m "},
  };
  for (const auto& run : longRuns) EXPECT_EQ(UptimeText(run.ms), run.text);
}

}  // namespace
}  // namespace korvex
