// korvexd on PostgreSQL whose server restarts under it: the first statement
// after each restart, a world's player logout or a whole world's logout,
// reaches the database; logins come back as soon as the server does; every
// play grant a client received is in the database. Runs against a cluster of
// its own (the shared one of the other tests must not restart); skipped
// without KORVEX_PG_ODBC, as every PostgreSQL test is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/random.h"
#include "base/settings.h"
#include "daemon_dir.h"
#include "db/odbc_database.h"
#include "emulated_world.h"
#include "support/pg_cluster.h"
#include "tools/world_sim/world_sim.h"
#include "world/link_messages.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kWorld = 1;
constexpr int kWaitMs = 10000;
constexpr const char* kPassword = "Wonder1";

class DatabaseRestartE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("KORVEX_PG_ODBC");
    if (!wanted || !*wanted) GTEST_SKIP() << "KORVEX_PG_ODBC is not set: no PostgreSQL tests";
    cluster = std::make_unique<test::PgCluster>();
    ASSERT_TRUE(cluster->Ready()) << cluster->Failure();
    const std::string dbSettings = test::LoadSchemaForDaemon(*cluster) + "[log]\ndb=1\n";
    program.Dir().Write("Korvex.ini", dbSettings);
    ASSERT_TRUE(program.Ctl({"world", "add", "1", "Emulated", "127.0.0.1"})) << program.CtlOutput();
    for (const char* account : {"alice", "bob", "carol"}) ASSERT_TRUE(program.AddAccount(account, kPassword));
    ASSERT_TRUE(program.Start(dbSettings + "[ZarnJ]\nIP=127.0.0.1\n")) << program.Failure();

    world = test::ConnectEmulatedWorld(program.WorldPort(), kWorld, random, kWaitMs);
    ASSERT_TRUE(world) << program.Daemon().Output();
    checker = std::make_unique<OdbcDatabase>(cluster->ConnectionString(), Dialect::Postgresql);
  }

  // Login, world list and play on the world, which then has the key
  // confirmed and reports the player in game. False when any step fails.
  bool Play(const std::string& account) {
    try {
      client::LoginClient c = program.NewClient();
      c.Handshake();
      const client::LoginAnswer login = c.Login(account, kPassword);
      if (!login.ok) return false;
      c.RequestServerList(login.ok->uid, login.ok->sessionId);
      const client::PlayAnswer play = c.RequestPlay(login.ok->uid, login.ok->sessionId, kWorld);
      if (!play.ok) return false;
      ++grants;
      c.Connection().Close();
      const size_t answered = world->Protocol().KeyAnswers().size();
      world->Send(ZarnPlayerAuthRequest(account, static_cast<int32_t>(play.ok->playKey),
                                        static_cast<int32_t>(login.ok->uid),
                                        static_cast<int32_t>(login.ok->sessionId)));
      if (!world->PumpUntil([answered](const WorldSimProtocol& p) { return p.KeyAnswers().size() > answered; },
                            kWaitMs)) {
        return false;
      }
      world->Send(ZarnPlayersInGame({account}));
      return world->Protocol().KeyAnswers().back().second;
    } catch (const std::exception& e) {
      ADD_FAILURE() << account << ": " << e.what();
      return false;
    }
  }

  bool LoginPasses(const std::string& account) {
    try {
      client::LoginClient c = program.NewClient();
      c.Handshake();
      return c.Login(account, kPassword).ok.has_value();
    } catch (const std::exception&) {
      return false;
    }
  }

  // Whether the row shows a login after its last logout (nullopt: unreadable).
  std::optional<bool> Online(const std::string& account) {
    try {
      const ResultSet row = checker->Select(
          "SELECT CAST(last_login > last_logout AS integer) AS online FROM user_account WHERE account = ?", {account});
      if (row.RowCount() != 1) return std::nullopt;
      return row.AsInteger("online") != 0;
    } catch (const DbError&) {
      checker->Close();
      return std::nullopt;
    }
  }

  // The daemon writes while it handles the event: wait (bounded) for the row.
  bool RowBecomes(const std::string& account, bool online) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Online(account) == std::optional<bool>(online)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  int64_t Count(const std::string& sql) { return checker->Select(sql, {}).AsIntegerAt(0); }

  std::unique_ptr<test::PgCluster> cluster;
  test::DaemonDir program;
  SeededRandom random{2106};
  std::unique_ptr<WorldSimConnection> world;
  std::unique_ptr<OdbcDatabase> checker;
  int grants = 0;
};

TEST_F(DatabaseRestartE2E, WritesAfterARestartReachTheDatabaseAndLoginsResumeWithIt) {
  ASSERT_TRUE(Play("alice")) << program.Daemon().Output();
  ASSERT_TRUE(RowBecomes("alice", true));

  // The server restarts while the daemon is idle; the world's report that
  // alice left is the first statement on the connection it ended.
  ASSERT_TRUE(cluster->Restart()) << cluster->Failure();
  checker->Close();
  ASSERT_TRUE(world->Send(ZarnPlayerLogout("alice")));
  EXPECT_TRUE(RowBecomes("alice", false)) << program.Daemon().Output();
  EXPECT_TRUE(Play("bob")) << program.Daemon().Output();

  // The server is away for a while: logins fail, and pass again as soon as
  // it is back, well within one probe period.
  ASSERT_TRUE(cluster->Halt()) << cluster->Failure();
  EXPECT_FALSE(LoginPasses("carol"));
  ASSERT_TRUE(cluster->Start()) << cluster->Failure();
  checker->Close();
  const auto back = std::chrono::steady_clock::now();
  bool resumed = false;
  while (!resumed && std::chrono::steady_clock::now() - back < 15s) {
    resumed = LoginPasses("carol");
    if (!resumed) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(resumed) << program.Daemon().Output();
  EXPECT_TRUE(Play("carol")) << program.Daemon().Output();
  ASSERT_TRUE(RowBecomes("bob", true));
  ASSERT_TRUE(RowBecomes("carol", true));

  // Another restart, then the world goes away: its whole-world logout is the
  // first statement after it.
  ASSERT_TRUE(cluster->Restart()) << cluster->Failure();
  checker->Close();
  world->Close();
  EXPECT_TRUE(RowBecomes("bob", false)) << program.Daemon().Output();
  EXPECT_TRUE(RowBecomes("carol", false)) << program.Daemon().Output();

  // Every play grant a client received is recorded.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM korvex_log"), grants);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user_account WHERE last_world = 1 AND last_login > '2000-01-01'"), 3);
}

}  // namespace
}  // namespace korvex
