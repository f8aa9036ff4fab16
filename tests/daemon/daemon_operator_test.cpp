// The menu commands and the tick tasks as wired to a whole daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "daemon/daemon.h"
#include "daemon/settings_reload.h"
#include "db/sqlite_database.h"
#include "schema_sqlite.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Fixture with a whole Daemon over a fake clock, a random source seeded with 7 and a temporary
// directory as its home. Members are built in declaration order, so d must stay below the three
// members it is given.
struct DaemonFixture : ::testing::Test {
  test::FakeClock clock;
  SeededRandom random{7};
  test::TempDir dir;
  Daemon d{clock, random, dir.path()};
};

TEST_F(DaemonFixture, TickReloadsListFilesQuietlyAndShowsUptime) {
  // Uptime is measured from startTick, so after the 91 000 ms advance below the panel reads one
  // minute.
  d.startTick = clock.tick;
  // The list reload falls due 90 s from now. Advancing 91 s puts the tick past due, so the single
  // Timer call runs it.
  StartTask(d.tasks.listReload, 90, clock.tick);
  dir.Write("Black_IPs.txt", "10.0.0.* ; a network\r\n");
  clock.Advance(91 * 1000);
  d.handlers.Timer();
  EXPECT_TRUE(d.lists.BlackIps.Matches("10.0.0.5"));
  // The pane stays empty because the timer loads the lists in quiet mode.
  EXPECT_TRUE(d.view.Pane().empty()) << "the periodic reload never logs";
  EXPECT_EQ(d.view.Status(StatusPanel::Uptime), "Uptime: 0 d 00 h 01 m ");
}

TEST_F(DaemonFixture, ReloadAndHotListEntriesUseTheDaemonsLists) {
  // Service entries can be chosen only once the menu is marked as started.
  MarkServiceStarted(d.view.Menu());
  d.settings.ExtGuard = true;
  d.settings.GuardMode = 2;
  dir.Write("White_IDs.txt", "Alice\r\n");
  EXPECT_TRUE(d.commands.Choose("Reload"));
  // The file holds "Alice", yet Contains finds "alice".
  EXPECT_TRUE(d.lists.WhiteIds.Contains("alice"));
  d.lists.HotIds.Add("mallory");
  d.lists.HotHKeys.Add("00ff");
  d.commands.Choose("mi_hot_ids");
  d.commands.Choose("mi_hot_hkeys");
  // Each hot-list entry writes its in-memory list to a file in the daemon directory, one entry per
  // line with CRLF endings.
  EXPECT_EQ(dir.Read("Hot_IDs.txt"), "mallory\r\n");
  EXPECT_EQ(dir.Read("Hot_hKeys.txt"), "00ff\r\n");
}

// The registry and the statistics rows over an in-memory database of the shipped schema.
struct DaemonWithDatabase : DaemonFixture {
  // Points into the database that d.db owns after Configure, so tests can run SQL against it
  // directly. It stays valid while d.db keeps that engine.
  SqliteDatabase* engine = nullptr;

  // An in-memory database of its own with the three worlds.
  std::unique_ptr<SqliteDatabase> WorldsDatabase() {
    // Each ":memory:" database is separate, so every call gets fresh tables with the schema and
    // three rows.
    auto sqlite = std::make_unique<SqliteDatabase>(":memory:", clock);
    sqlite->ExecuteScript(kSqliteSchema);
    for (const char* row : {"(1, 'One', '10.0.0.1', '*', 7001)", "(2, 'Two', '10.0.0.2', '*', 7002)",
                            "(3, 'Three', '10.0.0.3', '*', 7003)"}) {
      // Worlds 1, 2 and 3 go in in this order, on ports 7001 to 7003.
      sqlite->Execute(std::string("INSERT INTO server (id, name, ip, inner_ip, port) VALUES ") + row, {});
    }
    return sqlite;
  }

  void SetUp() override {
    auto sqlite = WorldsDatabase();
    engine = sqlite.get();
    d.db.Configure(std::move(sqlite));
    // Tells the registry which table to read the worlds from. The three-world check below depends
    // on this.
    ASSERT_TRUE(d.db.SetServerTable("server"));
    d.worlds.LoadServers(true);
    ASSERT_EQ(d.worlds.GameServers.size(), 3u);
  }
  std::vector<std::string> UserCountRows() {
    std::vector<std::string> rows;
    // Ordering by rowid yields the rows in insert order, which is the order the worlds are
    // written.
    ResultSet result = engine->Select(
        "SELECT server_id, world_user, limit_user, auth_user, wait_user FROM user_count ORDER BY rowid", {});
    for (; !result.Eof(); result.Next()) {
      // Each row becomes "server_id world_user limit_user auth_user wait_user" as one
      // space-separated string.
      rows.push_back(
          std::to_string(result.AsInteger("server_id")) + " " + std::to_string(result.AsInteger("world_user")) + " " +
          std::to_string(result.AsInteger("limit_user")) + " " + std::to_string(result.AsInteger("auth_user")) + " " +
          std::to_string(result.AsInteger("wait_user")));
    }
    return rows;
  }
};

TEST_F(DaemonWithDatabase, UsageStatisticsWriteOneRowPerWorld) {
  TGameServer& live = d.worlds.GameServers[0];
  // A slot of 1 marks world 1 as connected.
  live.Slot = 1;
  live.Users = 120;
  live.MaxUsers = 1000;
  StartTask(d.tasks.usageStats, 5 * 60, clock.tick);
  // One millisecond past 300 s is needed because a task whose due time equals the current tick
  // does not run yet.
  clock.Advance(5 * 60 * 1000 + 1);
  d.handlers.Timer();
  // World 1 writes its 120 users both as world_user and as auth_user, with 0 waiting. The
  // unconnected worlds still get a row, all zeros.
  EXPECT_EQ(UserCountRows(), (std::vector<std::string>{"1 120 1000 120 0", "2 0 0 0 0", "3 0 0 0 0"}));
}

TEST_F(DaemonWithDatabase, ReloadWorldsPrintsTheRegistryAndEmulatorCountsComeFromTheOnlineRegistry) {
  MarkServiceStarted(d.view.Menu());
  // Clears the pane so that only the lines from the reload are counted.
  d.view.ClearPane();
  engine->Execute("UPDATE server SET name = 'Renamed' WHERE id = 2", {});
  d.commands.Choose("miReloadWorlds");
  EXPECT_EQ(d.worlds.GameServers[1].Name, "Renamed");
  // The reload prints three lines here, and the second one is expected in green.
  ASSERT_EQ(d.view.Pane().size(), 3u);
  EXPECT_EQ(d.view.Pane()[1].colour, kGreen);

  TGameServer& emulator = d.worlds.GameServers[2];
  emulator.Slot = 2;
  // This marks world 3 as an emulator world. Its user count then comes from the online registry
  // instead of a request sent to the world.
  emulator.IsZarnJ = true;
  d.authUsers.Register(3, 0, "bob");
  // Two accounts are registered for server id 3, so the refresh sets Users to 2.
  d.authUsers.Register(3, 0, "eve");
  StartTask(d.tasks.userCountRefresh, 30, clock.tick);
  // The refresh falls due at 30 s, so one millisecond more is needed to run it.
  clock.Advance(30 * 1000 + 1);
  d.handlers.Timer();
  EXPECT_EQ(emulator.Users, 2);
}

// A reload that names other test worlds reads the registry again on a worker
// (here over a database in which world 2 has been renamed), not on the main
// thread: the main thread goes on serving, and the rows apply once they come.
TEST_F(DaemonWithDatabase, AReloadThatChangesTheTestWorldsReadsTheRegistryOnAWorker) {
  // The worker thread pushes into posted while the test thread drains it, so both sides lock
  // mutex.
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
  d.db.StartWorkers(
      1, 4,
      [this] {
        auto renamed = WorldsDatabase();
        renamed->Execute("UPDATE server SET name = 'Renamed' WHERE id = 2", {});
        return renamed;
      },
      [&](std::function<void()> work) {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(std::move(work));
      });
  dir.Write("Korvex.ini", "[adv]\nMaxConnectionsPerIP=3\n");
  ReloadSettings(d);
  // The first reload sets the baseline; this second one adds TestServers=2, and that change starts
  // the registry read.
  dir.Write("Korvex.ini", "[adv]\nMaxConnectionsPerIP=3\nTestServers=2\n");
  ReloadSettings(d);

  const auto take = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(posted, {});
  };
  std::vector<std::function<void()>> results;
  // Polls up to 400 times with 5 ms sleeps, about 2 s in all, until a worker has posted its
  // result.
  for (int i = 0; i < 400 && results.empty(); ++i) {
    results = take();
    if (results.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(results.empty()) << "no read went to a worker";
  EXPECT_EQ(d.worlds.GameServers[1].Name, "Two") << "applied only on the main thread, when the rows come";
  for (const auto& work : results) work();
  EXPECT_EQ(d.worlds.GameServers[1].Name, "Renamed");
  // Workers stop before the fixture goes away, because the database factory captures this.
  d.db.StopWorkers();
}

}  // namespace
}  // namespace korvex
