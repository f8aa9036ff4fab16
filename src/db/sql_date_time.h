// Date-times as the account tables hold them: local time, second resolution,
// written 'YYYY-MM-DD HH:MM:SS'. A NULL reads as the zero date-time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace korvex {

// All fields 0: what a NULL date column reads as.
inline bool IsZeroDateTime(const LocalDateTime& t) {
  return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0;
}

// Orders by calendar fields only (the day of the week and milliseconds are ignored).
int CompareDateTime(const LocalDateTime& a, const LocalDateTime& b);

// 'YYYY-MM-DD HH:MM:SS'.
std::string FormatDateTime(const LocalDateTime& t);

// Accepts 'YYYY-MM-DD', 'YYYY-MM-DD HH:MM[:SS[.fff]]' and the 'T' separator; the
// engines return one of these. Anything else gives nothing.
std::optional<LocalDateTime> ParseDateTime(std::string_view text);

}  // namespace korvex
