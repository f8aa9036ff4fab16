// Local date-times as whole milliseconds, so windows, lifetimes and lock-outs
// compare exactly instead of through fractions of a day.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace korvex {

// Milliseconds since 1899-12-30 00:00 of the same (naive, local) calendar:
// the epoch of the date-time values the account database and the operator see.
int64_t ToLocalMs(const LocalDateTime& time);
LocalDateTime FromLocalMs(int64_t ms);

inline int64_t NowMs(const Clock& clock) { return ToLocalMs(clock.Now()); }

// "dd.mm.yyyy hh:mm:ss": the short form used wherever a time is written for the operator.
std::string FormatShortDateTime(const LocalDateTime& time);

// "Uptime: D d HH h MM m " for the milliseconds since start-up.
std::string UptimeText(uint64_t elapsedMs);

}  // namespace korvex
