// korvexd killed outright (SIGKILL) while clients log in: the database opens
// clean and holds the login record of every client that was told it may play.
// On SQLite, and on a PostgreSQL cluster of its own when the PostgreSQL tests
// run (KORVEX_PG_ODBC set). Bounded: 8 clients, at most 300 grants or 20 s of
// load before the kill.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "base/settings.h"
#include "daemon_dir.h"
#include "db/pg_database.h"
#include "db/sqlite_database.h"
#include "emulated_world.h"
#include "support/pg_cluster.h"
#include "tools/world_sim/world_sim.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 8;
// The load ends when the grants of all clients together reach this count or when 20 s have passed,
// whichever comes first.
constexpr int kEnoughGrants = 300;
constexpr const char* kPassword = "Wonder1";

// Gives the account names load0 to load7, one per client thread; SetUp creates all of them with
// kPassword.
std::string Account(int client) { return "load" + std::to_string(client); }

// Runs once per engine: false uses SQLite in the program directory, and true uses a PostgreSQL
// cluster started for this test alone.
class KillDurability : public ::testing::TestWithParam<bool> {
 protected:
  bool Postgres() const { return GetParam(); }

  void SetUp() override {
    std::string dbSettings;
    if (Postgres()) {
      const char* wanted = std::getenv("KORVEX_PG_ODBC");
      if (!wanted || !*wanted) GTEST_SKIP() << "KORVEX_PG_ODBC is not set: no PostgreSQL tests";
      cluster = std::make_unique<test::PgCluster>();
      ASSERT_TRUE(cluster->Ready()) << cluster->Failure();
      // The schema is loaded into the cluster, and the returned settings text becomes the settings
      // file so that the later korvexctl commands reach the same database; Start is given the same
      // text again.
      dbSettings = test::LoadSchemaForDaemon(*cluster);
      program.Dir().Write("Korvex.ini", dbSettings);
    } else {
      ASSERT_TRUE(program.Ctl({"init-db"})) << program.CtlOutput();
    }
    ASSERT_TRUE(program.Ctl({"world", "add", "1", "Emulated", "127.0.0.1"})) << program.CtlOutput();
    for (int i = 0; i < kClients; ++i) ASSERT_TRUE(program.AddAccount(Account(i), kPassword));
    // On SQLite `dbSettings` is empty, so the daemon uses the database file that init-db made.
    ASSERT_TRUE(program.Start(dbSettings + "[ZarnJ]\nIP=127.0.0.1\n[log]\ndb=1\n")) << program.Failure();

    world = test::ConnectEmulatedWorld(program.WorldPort(), 1, random, 10000);
    ASSERT_TRUE(world) << program.Daemon().Output();
  }

  // Full dialogues as `client` (from an address of its own) until `stop` or
  // the daemon goes; counts the play grants that reached it.
  void LogInRepeatedly(int client) {
    // Each wait gives up after 2 s, so a thread blocked on the daemon after the kill still
    // returns.
    client::LoginOptions options = program.ClientOptions(2s);
    options.sourceAddress = "127.0.2." + std::to_string(client + 1);
    while (!stop) {
      try {
        client::LoginClient c("127.0.0.1", program.ClientPort(), options);
        c.Handshake();
        const client::LoginAnswer login = c.Login(Account(client), kPassword);
        // A refused login is simply tried again on a fresh connection.
        if (!login.ok) continue;
        c.RequestServerList(login.ok->uid, login.ok->sessionId);
        // Only a play grant that actually reached the client is counted; the checks after the kill
        // rely on these counts.
        if (c.RequestPlay(login.ok->uid, login.ok->sessionId, 1).ok) ++grants[client];
      } catch (const std::exception&) {
        // Errors before the kill are treated as passing and retried; once `killed` is set, any
        // error ends the thread.
        if (killed) return;
      }
    }
  }

  // Opens the database of the engine under test, only after the daemon is dead.
  std::unique_ptr<Database> OpenAfterwards() {
    if (Postgres()) return std::make_unique<PgDatabase>(cluster->Conninfo());
    return std::make_unique<SqliteDatabase>(program.Dir().File("korvex.db"), clock);
  }

  std::unique_ptr<test::PgCluster> cluster;
  test::DaemonDir program;
  SystemClock clock;
  SeededRandom random{2104};
  std::unique_ptr<WorldSimConnection> world;
  // Each counter is written by one client thread alone and summed by the main thread while it
  // waits.
  std::array<std::atomic<int>, kClients> grants{};
  std::atomic<bool> stop{false};
  std::atomic<bool> killed{false};
};

TEST_P(KillDurability, EveryAnsweredLoginIsInTheDatabaseAfterAKill) {
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back([this, i] { LogInRepeatedly(i); });
  const auto total = [this] {
    int sum = 0;
    for (const auto& g : grants) sum += g;
    return sum;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (total() < kEnoughGrants && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Mid-flight: the clients are still at it.
  killed = true;
  program.Daemon().Signal(SIGKILL);
  stop = true;
  for (std::thread& t : clients) t.join();
  // A process killed by a signal has no exit code, so an empty result shows the daemon was killed
  // and did not exit.
  ASSERT_FALSE(program.Daemon().WaitForExit(10s).has_value()) << "killed, not exited";
  // With no grant at all, the checks below would prove nothing.
  ASSERT_GT(total(), 0) << program.Daemon().Output();

  std::unique_ptr<Database> db = OpenAfterwards();
  if (!Postgres()) {
    EXPECT_EQ(db->Select("PRAGMA integrity_check", {}).AsText("integrity_check"), "ok");
  }
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(Account(i));
    const int64_t recorded =
        db->Select("SELECT COUNT(*) FROM korvex_log WHERE account = ?", {Account(i)}).AsIntegerAt(0);
    // The check uses "greater or equal" because a row can be committed while the answer to its
    // client is lost in the kill, but every grant must have its row.
    EXPECT_GE(recorded, grants[i].load()) << "a client was told it may play without its record";
    if (grants[i] > 0) {
      // A granted account must also show world 1 and a last_login later than the old default time.
      const ResultSet row = db->Select(
          "SELECT COUNT(*) FROM user_account WHERE account = ? AND last_world = 1 AND last_login > '2000-01-01'",
          {Account(i)});
      EXPECT_EQ(row.AsIntegerAt(0), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, KillDurability, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // These labels become the test-name suffixes, for example
                           // Engines/KillDurability.EveryAnsweredLoginIsInTheDatabaseAfterAKill/Sqlite.
                           return info.param ? "PostgreSql" : "Sqlite";
                         });

}  // namespace
}  // namespace korvex
