// The standby lines of `ctl status`: the role's term, its holder, the age
// of the proof (or of the holder's lease), and how the lock's questions go.
#pragma once

#include <cstdint>
#include <string>

#include "base/service_stats.h"
#include "daemon/standby_role.h"

namespace korvex {

// One line each, "\n"-terminated.
std::string StandbyStatusText(const StandbyView& view, const Histogram::Reading& questions, uint64_t failures);

}  // namespace korvex
