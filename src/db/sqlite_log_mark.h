// What SQLite's write-ahead log tells of its checkpoints, read in the formats
// SQLite publishes for the log and its shared index: which generation of the
// log is current (its salts, new at each restart of the log) and how many of
// its frames have been written into the database file. Lets a connection tell
// a checkpoint by another connection from a file rewritten outside SQLite.
// Read on the thread that uses the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

namespace korvex {

struct LogMark {
  bool valid = false;
  uint32_t salt1 = 0;     // one more at each restart of the log
  uint32_t salt2 = 0;     // drawn anew at each restart
  uint32_t maxFrame = 0;  // frames of this generation
  uint32_t backfill = 0;  // of them, written into the database file
};

// The mark as the connection's shared index shows it now; not valid when the
// connection has none (not in write-ahead-log mode, or not read yet).
LogMark ReadLogMark(sqlite3* db);

// Whether some connection wrote frames of the log into the database file
// between the two readings. False when either is not valid: nothing shows it.
bool CheckpointedBetween(const LogMark& before, const LogMark& after);

struct LogSalts {
  uint32_t salt1 = 0;
  uint32_t salt2 = 0;
  bool operator==(const LogSalts&) const = default;
};

// The salts in the header of the log file at `path`; nothing when it cannot be
// read or holds no header (empty, or not a log).
std::optional<LogSalts> ReadLogFileSalts(const std::string& path);

}  // namespace korvex
