// korvexd over a database server of the test's own, PostgreSQL or MariaDB,
// with one emulated world connected and three accounts: the start of the
// end-to-end tests that do things to the database under a running daemon
// (restart it, lock it). Skipped without KORVEX_PG_ODBC (PostgreSQL) or
// KORVEX_MARIADB (MariaDB), as every test of that server is.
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
#include "support/db_server.h"
#include "support/pg_cluster.h"
#include "tools/world_sim/world_sim.h"

namespace korvex::test {

enum class ServerKind { Postgres, Mariadb };
// For tests that run on either server: INSTANTIATE_TEST_SUITE_P(Servers, Suite, kEveryServer, ServerName).
inline const auto kEveryServer = ::testing::Values(ServerKind::Postgres, ServerKind::Mariadb);
inline std::string ServerName(const ::testing::TestParamInfo<ServerKind>& info) {
  return info.param == ServerKind::Postgres ? "PostgreSQL" : "MariaDB";
}

class PostgresDaemon : public ::testing::Test {
 protected:
  static constexpr uint8_t kWorld = 1;
  static constexpr int kWaitMs = 10000;
  static constexpr const char* kPassword = "Wonder1";

  // Server, schema, world 1 at 127.0.0.1, accounts alice, bob and carol,
  // then korvexd with `settings` added and the world connected, on the
  // native engine unless `engine` says otherwise (PostgreSQL only).
  void StartDaemon(const std::string& settings, PgEngine engine = PgEngine::Native);
  // The server's statement that locks the account tables against reads,
  // run in a transaction of `session`; and the end of it.
  void LockAccountTables(Database& session) const;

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

  ServerKind serverKind = ServerKind::Postgres;  // set before StartDaemon
  std::unique_ptr<TestDbServer> cluster;
  DaemonDir program;
  SeededRandom random{2106};
  std::unique_ptr<WorldSimConnection> world;
  std::unique_ptr<Database> checker;
  int grants = 0;
};

}  // namespace korvex::test
