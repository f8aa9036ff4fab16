// The per-key window count of the guard policy, from the account table.
#pragma once

#include "db/query_layer.h"
#include "guard/guard_policy.h"

namespace korvex {

// Counts accounts other than the session's that are logged in with the same
// hardware key from the same address; nothing when the statement failed.
HKeySessionCounter HKeySessionsFrom(QueryLayer& db);

}  // namespace korvex
