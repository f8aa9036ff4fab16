// Database start-up steps.
#include "db/setup.h"

#include "db/connection.h"

namespace korvex {

void ConfigureDatabase(QueryLayer& db, const TSettings& settings, const std::string& programDir, const Clock& clock,
                       EventLog& log) {
  const DbConnection connection = ResolveDbConnection(settings, programDir);
  if (!connection.error.empty()) {
    log.WriteLog(connection.error, kLogError);
    db.Configure(nullptr);
    return;
  }
  log.WriteLog("Database: " + DescribeConnection(connection), kLogNotice);
  db.Configure(MakeDatabase(connection, clock, DbRole::Daemon));
}

void PrepareStatements(QueryLayer& db, const TSettings& settings) {
  db.SetServerTable(settings.ServerTable.empty() ? std::string("server") : settings.ServerTable);
}

}  // namespace korvex
