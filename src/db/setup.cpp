// Database start-up steps.
#include "db/setup.h"

#include <algorithm>

#include "db/connection.h"

namespace korvex {

void ConfigureDatabase(QueryLayer& db, const TSettings& settings, const std::string& programDir, const Clock& clock,
                       EventLog& log, std::function<void()> wakeForWrites) {
  const DbConnection connection = ResolveDbConnection(settings, programDir);
  if (!connection.error.empty()) {
    log.WriteLog(connection.error, kLogError);
    db.Configure(nullptr);
    return;
  }
  log.WriteLog("Database: " + DescribeConnection(connection), kLogNotice);
  db.Configure(MakeDatabase(connection, clock, DbRole::Daemon));
  // A server a round trip away would hold the main thread for every write;
  // SQLite's commit is a local append, cheaper than handing it over.
  if (connection.odbc && wakeForWrites) db.StartWriter(MakeDatabase(connection, clock), std::move(wakeForWrites));
}

void StartDatabaseWorkers(QueryLayer& db, const TSettings& settings, const std::string& programDir,
                          const Clock& clock, QueryLayer::Post post) {
  const DbConnection connection = ResolveDbConnection(settings, programDir);
  if (!connection.error.empty()) return;  // ConfigureDatabase has said why
  db.StartWorkers(static_cast<size_t>(std::max(settings.DbWorkers, 1)),
                  static_cast<size_t>(std::max(settings.DbWorkQueue, 1)),
                  [&connection, &clock] { return MakeDatabase(connection, clock); }, std::move(post));
}

void PrepareStatements(QueryLayer& db, const TSettings& settings) {
  db.SetServerTable(settings.ServerTable.empty() ? std::string("server") : settings.ServerTable);
}

}  // namespace korvex
