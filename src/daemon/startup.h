// Start-up and shut-down of the service: the fixed sequence of steps that ends
// with the listener served by the main loop, and the operator's confirmed close.
#pragma once

#include <string>
#include <vector>

namespace korvex {

struct Daemon;
struct TSettings;
class EventLog;

enum class StartupOutcome {
  Running,  // the listener runs; ServerEnabled is set
  Halted,   // the sequence ended early; the log says why; nothing listens
};

// Runs the start-up sequence on the main thread. An unexpected failure in any
// step is reported as "Error in function 'FormCreate' #0" and halts.
StartupOutcome FormCreate(Daemon& d);

// The end of the sequence, once the registry is loaded: task schedules and
// settings corrections, the automatic "Block all", ServerEnabled, the listener
// (in standby mode: the wait for the lock). False when nothing can ever serve.
bool StartServices(Daemon& d);

// Settings corrected once the registry is loaded: an autoban period under an
// hour is raised to one, and sha1 yields to md5simple. Each logs what it did.
void CorrectSettings(TSettings& settings, EventLog& log);

// The operator's answer to "Are you want quit?". On OK: Terminating is set and
// the hot list files are deleted (failures ignored); returns whether to close.
bool FormCloseQuery(Daemon& d, bool confirmed);

}  // namespace korvex
