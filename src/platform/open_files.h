// The process's limit of open files (RLIMIT_NOFILE): every connection the
// tables hold is one. Raised at start-up as far as the tables need and the
// hard limit (the service manager's LimitNOFILE) allows; what it then leaves
// beside the daemon's own files is what the tables may hold.
#pragma once

#include <cstdint>

namespace korvex {

struct OpenFilesLimit {
  uint64_t before = 0;  // the soft limit found
  uint64_t now = 0;     // the soft limit after the raise
  uint64_t hard = 0;    // the ceiling it may not pass
};

// Raises the soft limit to `wanted` or to the hard limit, whichever is lower;
// never lowers it.
OpenFilesLimit RaiseOpenFilesLimit(uint64_t wanted);

// The table sizes the open files leave room for.
struct ConnectionRoom {
  int clients = 0;
  int worlds = 0;
  bool capped = false;  // below what the settings ask for
};

// Shares what `limit` leaves beside `own` between the two tables: both as
// asked when it is enough; otherwise the world-server table keeps up to a
// quarter of the room (at least one entry) and the client table the rest
// (at least one entry, so a daemon started this short still serves).
ConnectionRoom ShareOpenFiles(uint64_t limit, uint64_t own, int maxClients, int maxWorlds);

}  // namespace korvex
