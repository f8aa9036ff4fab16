// The production clock.
#include "base/clock.h"

#include <ctime>

namespace korvex {

uint64_t SystemClock::TickMs() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: 5 s and 250,000,000 ns give 5250; the monotonic clock is never stepped, so ticks
  // never go back.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int64_t SystemClock::WallMs() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + static_cast<int64_t>(ts.tv_nsec) / 1000000;
}

LocalDateTime SystemClock::Now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  LocalDateTime now;
  // struct tm counts years from 1900 and months from 0, hence the offsets; tm_wday already matches
  // dayOfWeek's 0 = Sunday.
  now.year = local.tm_year + 1900;
  now.month = local.tm_mon + 1;
  now.day = local.tm_mday;
  now.hour = local.tm_hour;
  now.minute = local.tm_min;
  now.second = local.tm_sec;
  // The milliseconds come from the same reading as the date, so the two agree.
  now.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  now.dayOfWeek = local.tm_wday;
  return now;
}

}  // namespace korvex
