// The open-files budget: what the daemon needs for itself, counted from the
// settings in one place, and the table sizes the limit leaves beside it. A
// client flood then fills the client table, never the descriptors the
// database, the logs and the control socket need.
#pragma once

#include <cstdint>

#include "platform/open_files.h"

namespace korvex {

struct TSettings;
class EventLog;

// Descriptors the daemon holds beside its connections, each kind counted once.
struct OwnDescriptors {
  uint64_t database = 0;  // every connection: the workers', the writer's, the main thread's, the standby lock's
  uint64_t logs = 0;      // the day files of every category, and standard input, output and error
  uint64_t loop = 0;      // the loop's epoll, wake-up and signal descriptors and the two listening sockets
  uint64_t control = 0;   // the control socket, its wake-up pipe, one command and the log followers
  uint64_t metrics = 0;   // the endpoint's socket, its own descriptors and its connections, when it is on
  uint64_t margin = 0;    // list files being read, the service manager's socket, a file of the day rolling over
  uint64_t Total() const { return database + logs + loop + control + metrics + margin; }
};

OwnDescriptors CountOwnDescriptors(const TSettings& settings);

// Raises the open-files limit as far as the settings' tables need and shares
// what it leaves between them. When that caps a table, one red line says so;
// when it raised the limit, one diagnostic line.
ConnectionRoom BudgetOpenFiles(const TSettings& settings, EventLog& log);

}  // namespace korvex
