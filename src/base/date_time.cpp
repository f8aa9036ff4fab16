// Civil-calendar arithmetic for local date-times (proleptic Gregorian).
#include "base/date_time.h"

#include <fmt/format.h>

namespace korvex {
namespace {

// Days from 1970-01-01 to the given civil date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so February's leap day falls at its end; era is the 400-year
  // cycle of 146097 days, rounded down for negative years.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: for 29 February, m = 2 maps to 11 and (153*11+2)/5 = 337, plus
  // 28, gives 365, the last day.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

constexpr int64_t kMsPerDay = 86'400'000;
// This is -25569, so ToLocalMs of 1970-01-01 00:00 gives 25569 days times kMsPerDay.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

// Rounds toward minus infinity: FloorDiv(-1, kMsPerDay) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t ToLocalMs(const LocalDateTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) - kEpochDays;
  return days * kMsPerDay + ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

LocalDateTime FromLocalMs(int64_t ms) {
  const int64_t days = FloorDiv(ms, kMsPerDay);
  // Flooring keeps rest in 0 .. kMsPerDay-1, so ms = -1 reads as 23:59:59.999 on 1899-12-29.
  int64_t rest = ms - days * kMsPerDay;
  LocalDateTime t;
  CivilFromDays(days + kEpochDays, t.year, t.month, t.day);
  t.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  t.second = static_cast<int>(rest % 60);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.hour = static_cast<int>(rest / 3600);
  // days + kEpochDays counts from 1970-01-01, whose weekday is 4; C++ % keeps a negative sign,
  // hence the correction.
  const int64_t dow = (days + kEpochDays + 4) % 7;  // 1970-01-01 was a Thursday
  t.dayOfWeek = static_cast<int>(dow < 0 ? dow + 7 : dow);
  return t;
}

std::string FormatShortDateTime(const LocalDateTime& t) {
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

std::string UptimeText(uint64_t elapsedMs) {
  const uint64_t minutes = elapsedMs / 60000;
  // Example: 90,061,000 ms is 1501 whole minutes, written as 1 d 01 h 01 m; seconds are dropped.
  return fmt::format("Uptime: {} d {:02} h {:02} m ", minutes / 1440, (minutes % 1440) / 60, minutes % 60);
}

}  // namespace korvex
