// A phase with the daemon's database held away for a while in its middle:
// handshake-only clients beside clients that log in, and an outside command
// (psql holding LOCK TABLE on the account tables for a few seconds, say) run
// after a delay. A handshake needs no table, so its rate while the command
// runs shows whether anything but the logins waits on the database.
#pragma once

#include "load_options.h"
#include "load_runner.h"

namespace korvex::load {

struct LockPhaseResult {
  PhaseResult handshake;  // the first --beside-clients clients
  PhaseResult full;       // the others
  // While the command ran, in seconds from the phase start; both < 0 when it never started.
  double lockStartSeconds = -1;
  double lockEndSeconds = -1;
  // Its exit status; -1 when it could not start, was killed by a signal or
  // was still running at the end of the phase (then killed).
  int commandStatus = -1;
  bool commandOverran = false;
};

// Runs options.lockCommand through /bin/sh, in a process group of its own,
// options.lockAfter seconds into a mixed phase of options.lockPhaseSeconds.
LockPhaseResult RunLockPhase(const LoadOptions& options);

}  // namespace korvex::load
