// korvexd over a PostgreSQL cluster of the test's own, with one emulated
// world connected and three accounts: the start of the end-to-end tests that
// do things to the database under a running daemon (restart it, lock it).
// Skipped without KORVEX_PG_ODBC, as every PostgreSQL test is.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/random.h"
#include "daemon_dir.h"
#include "db/database.h"
#include "support/pg_cluster.h"
#include "tools/world_sim/world_sim.h"

namespace korvex::test {

class PostgresDaemon : public ::testing::Test {
 protected:
  static constexpr uint8_t kWorld = 1;
  static constexpr int kWaitMs = 10000;
  static constexpr const char* kPassword = "Wonder1";

  // Cluster, schema, world 1 at 127.0.0.1, accounts alice, bob and carol,
  // then korvexd with `settings` added and the world connected, on the
  // native engine unless `engine` says otherwise.
  void StartDaemon(const std::string& settings, PgEngine engine = PgEngine::Native);

  // A played login: login, world list, play, the key confirmed by the world
  // and the player reported in game. False when any step fails.
  bool Play(const std::string& account);
  bool LoginPasses(const std::string& account);
  // Whether the row shows a login after its last logout (nullopt: unreadable).
  std::optional<bool> Online(const std::string& account);
  // The daemon writes on its own time: wait (bounded) for the row.
  bool RowBecomes(const std::string& account, bool online);
  int64_t Count(const std::string& sql);
  // A connection of the test's own, as an operator's session would be.
  std::unique_ptr<Database> NewSession() const;

  // When set, the daemon's settings pass through it (a test puts a relay in
  // front of the server by changing the port).
  std::function<std::string(const std::string&)> rewriteSettings;

  std::unique_ptr<PgCluster> cluster;
  DaemonDir program;
  SeededRandom random{2106};
  std::unique_ptr<WorldSimConnection> world;
  std::unique_ptr<Database> checker;
  int grants = 0;
};

}  // namespace korvex::test
