// Database start-up steps.
#include "db/setup.h"

#include <algorithm>

#include "db/advisory_lock.h"
#include "db/connection.h"

namespace korvex {

void ConfigureDatabase(QueryLayer& db, const TSettings& settings, const std::string& programDir, const Clock& clock,
                       EventLog& log, std::function<void()> wakeForWrites) {
  DbConnection connection = ResolveDbConnection(settings, programDir);
  connection.applicationName = DaemonSessionName(settings);
  if (!connection.error.empty()) {
    log.WriteLog(connection.error, kLogError);
    db.Configure(nullptr);
    return;
  }
  log.WriteLog("Database: " + DescribeConnection(connection), kLogNotice);
  if (!wakeForWrites) {
    db.Configure(MakeDatabase(connection, clock, DbRole::Daemon));
    return;
  }
  // The main thread never waits for a commit: a server's round trip, or a
  // SQLite file's lock held by another process. The writer's connection is
  // then the one that writes SQLite's log into the file.
  db.Configure(MakeDatabase(connection, clock, DbRole::Tool));
  db.StartWriter(MakeDatabase(connection, clock, DbRole::Daemon), std::move(wakeForWrites));
}

void StartDatabaseWorkers(QueryLayer& db, const TSettings& settings, const std::string& programDir,
                          const Clock& clock, QueryLayer::Post post) {
  DbConnection connection = ResolveDbConnection(settings, programDir);
  connection.applicationName = DaemonSessionName(settings);
  if (!connection.error.empty()) return;  // ConfigureDatabase has said why
  db.StartWorkers(static_cast<size_t>(std::max(settings.DbWorkers, 1)),
                  static_cast<size_t>(std::max(settings.DbWorkQueue, 1)),
                  [&connection, &clock] { return MakeDatabase(connection, clock); }, std::move(post));
}

void PrepareStatements(QueryLayer& db, const TSettings& settings) {
  db.SetServerTable(settings.ServerTable.empty() ? std::string("server") : settings.ServerTable);
}

}  // namespace korvex
