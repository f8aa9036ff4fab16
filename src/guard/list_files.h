// The list files in the program directory: loading them into the access
// lists, appending new black keys, and writing the hot lists out for reading.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/settings.h"
#include "guard/access_lists.h"
#include "session/session.h"

namespace korvex {

inline constexpr const char* kBlackIpsFile = "Black_IPs.txt";
inline constexpr const char* kBlackHKeysFile = "Black_hKeys.txt";
inline constexpr const char* kWhiteIdsFile = "White_IDs.txt";
inline constexpr const char* kTestIdsFile = "Test_IDs.txt";
inline constexpr const char* kHotHKeysFile = "Hot_hKeys.txt";
inline constexpr const char* kHotIdsFile = "Hot_IDs.txt";

// One line as the loader sees it: cut at the first ';', blanks and control
// characters trimmed from both ends, lower-cased. Empty means "no entry".
std::string ReduceListLine(std::string_view line);

// Loads one file, replacing the list. A file that cannot be opened leaves the
// list empty and, unless quiet, logs "File not found". A read error part-way
// keeps the entries read so far and throws for the caller's error report.
void LoadListFile(const std::string& path, AccessList& list, EventLog& log, bool quiet);
void LoadListFile(const std::string& path, BlackIpList& list, EventLog& log, bool quiet);

// Black IPs; Black hKeys and White IDs only with guard checking on; Test IDs,
// whose messages appear only outside quiet loads in test mode.
void LoadAccessLists(AccessLists& lists, const TSettings& settings, const std::string& programDir, EventLog& log,
                     bool quiet);

// Appends the session's hKey to Black_hKeys.txt unless the file already holds
// it. Failures (a missing file included) are reported as "AddToBlack" and
// swallowed: the calling decision goes on.
void AddToBlack(const TClient& client, const std::string& programDir, const Clock& clock, EventLog& log);

// Rewrites a hot-list file with the list's entries, one per line. Throws on failure.
void WriteListFile(const std::string& path, const AccessList& list);

// Shut-down: the hot files are snapshots of this run only. Failures are ignored.
void DeleteHotListFiles(const std::string& programDir);

}  // namespace korvex
