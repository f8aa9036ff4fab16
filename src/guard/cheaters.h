// Cheater management: the operator's "Show list", "Block all" and "Forgive all"
// over the accounts' penalty points in the database. Main thread only.
#pragma once

#include <string>

#include "db/query_layer.h"

namespace korvex {

inline constexpr const char* kCheatersFile = "cheaters.txt";

// Rewrites cheaters.txt with the unblocked accounts at or above the threshold,
// highest points first. False (file untouched) when the statement failed;
// throws when the file cannot be written.
bool WriteCheatersReport(QueryLayer& db, int threshold, const std::string& programDir);

// Blocks every unblocked account at or above the threshold; logs the row count.
void BlockAllCheaters(QueryLayer& db, int threshold);

// Clears the points of every unblocked account; logs the row count.
void ForgiveAllCheaters(QueryLayer& db);

}  // namespace korvex
