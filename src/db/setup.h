// Start-up steps of the database: choosing the connection (no connection is
// opened yet) and fixing the statements that depend on settings.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/settings.h"
#include "db/catalogue.h"
#include "db/query_layer.h"

namespace korvex {

// A settings error (unknown engine or dialect) is logged at level 0 and leaves
// the layer unconfigured, so the first statement fails and start-up halts.
// With `wakeForWrites`, the layer gets its writer (see QueryLayer), which
// calls it from its own thread when TakeWriterOutcomes is to run.
void ConfigureDatabase(QueryLayer& db, const TSettings& settings, const std::string& programDir, const Clock& clock,
                       EventLog& log, std::function<void()> wakeForWrites = {});

// The workers ([db] Workers, [db] WorkQueue), each with a connection of its
// own to the database ConfigureDatabase chose; nothing is opened yet. Their
// results reach the main thread through `post`.
void StartDatabaseWorkers(QueryLayer& db, const TSettings& settings, const std::string& programDir,
                          const Clock& clock, QueryLayer::Post post);

// Sets the world-server table ([tables] server) on the layer.
void PrepareStatements(QueryLayer& db, const TSettings& settings);

// The play-grant record: with [ext] guard it also stores the hardware key and
// adds to the cheat count.
inline StatementId PlayGrantStatement(const TSettings& settings) {
  return settings.ExtGuard ? StatementId::UPD_LoginGuard : StatementId::UPD_Login;
}

}  // namespace korvex
