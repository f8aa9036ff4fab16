// The open-files budget.
#include "daemon/startup_descriptors.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/settings.h"
#include "net/control_socket.h"
#include "net/metrics_endpoint.h"

namespace korvex {
namespace {

// The most a database connection holds: SQLite's file, its write-ahead log and
// its shared-memory index (a server's connection holds one socket).
constexpr uint64_t kFilesPerDatabaseConnection = 3;
constexpr uint64_t kLogCategories = 3;  // auth, guard, all
constexpr uint64_t kStandardStreams = 3;
constexpr uint64_t kLoopFiles = 3 + 2;  // epoll, wake-up, signals; the two listening sockets
constexpr uint64_t kMetricsOwnFiles = 4;  // listening socket, epoll, the library's wake-up pair
constexpr uint64_t kMargin = 8;

}  // namespace

OwnDescriptors CountOwnDescriptors(const TSettings& settings) {
  OwnDescriptors own;
  const uint64_t workers = static_cast<uint64_t>(settings.DbWorkers > 0 ? settings.DbWorkers : 0);
  const uint64_t connections = workers + 1 /* writer */ + 1 /* main thread */ + (settings.StandbyEnabled ? 1 : 0);
  own.database = connections * kFilesPerDatabaseConnection;
  own.logs = kLogCategories + kStandardStreams;
  own.loop = kLoopFiles;
  own.control = 1 /* socket */ + 2 /* wake-up pipe */ + 1 /* a command */ + ControlSocket::kMaxFollowers;
  own.metrics = settings.MetricsPort > 0 ? kMetricsOwnFiles + MetricsEndpointLimits{}.maxConnections : 0;
  own.margin = kMargin;
  return own;
}

ConnectionRoom BudgetOpenFiles(const TSettings& settings, EventLog& log) {
  const OwnDescriptors own = CountOwnDescriptors(settings);
  const int clients = settings.MaxClients;
  const int worlds = settings.MaxWorldServers;
  const uint64_t wanted = own.Total() + static_cast<uint64_t>(clients) + static_cast<uint64_t>(worlds);
  const OpenFilesLimit limit = RaiseOpenFilesLimit(wanted);
  if (limit.now == 0) return {clients, worlds, false};  // the limit could not be read: nothing to go by
  const ConnectionRoom room = ShareOpenFiles(limit.now, own.Total(), clients, worlds);
  if (!room.capped) {
    if (limit.now > limit.before) {
      log.WriteLog(fmt::format("Open files: limit raised from {} to {} for {} client and {} world-server connections",
                               limit.before, limit.now, clients, worlds),
                   kLogDiag);
    }
    return room;
  }
  log.WriteLog(fmt::format("Open files: the limit of {} (the system allows at most {}) leaves room for {} client and {} "
                           "world-server connections beside the {} the daemon keeps for itself, fewer than [adv] "
                           "MaxClients {} and MaxWorldServers {}; raise LimitNOFILE to serve more",
                           limit.now, limit.hard, room.clients, room.worlds, own.Total(), clients, worlds),
               kLogError);
  return room;
}

}  // namespace korvex
