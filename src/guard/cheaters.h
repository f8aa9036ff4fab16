// Cheater management: the operator's "Show list", "Block all" and "Forgive all"
// over the accounts' penalty points in the database. The statements go to the
// database's workers and writer; what they find is applied on the main thread
// when it comes back. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "base/log.h"
#include "db/query_layer.h"

namespace korvex {

inline constexpr const char* kCheatersFile = "cheaters.txt";

// Rewrites cheaters.txt with the unblocked accounts at or above the threshold,
// highest points first, then runs `written`. When the statement failed the
// file stays untouched and `written` does not run; a file that cannot be
// written is reported as WriteCheatersReport's error.
void WriteCheatersReport(QueryLayer& db, EventLog& log, int threshold, const std::string& programDir,
                         std::function<void()> written = {});

// Blocks every unblocked account at or above the threshold; logs the row count.
void BlockAllCheaters(QueryLayer& db, int threshold);

// Clears the points of every unblocked account; logs the row count.
void ForgiveAllCheaters(QueryLayer& db);

}  // namespace korvex
