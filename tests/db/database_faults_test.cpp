// The database file going bad under a running query layer: removed, back,
// then overwritten. Every failed statement is logged once, reads start the
// reconnect probe, the probe (driven by the injected clock) reconnects once
// the file is back, and writes made afterwards are on disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "db/query_layer.h"
#include "db/setup.h"
#include "db/sqlite_database.h"
#include "schema_sqlite.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using S = StatementId;

size_t RedLines(const OperatorView& view) {
  size_t n = 0;
  for (const PaneLine& line : view.Pane()) n += line.colour == kRed;
  return n;
}

int64_t LogRows(const std::string& path, const std::string& account = "") {
  sqlite3* db = nullptr;
  int64_t rows = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    const std::string sql =
        std::string("SELECT COUNT(*) FROM korvex_log") + (account.empty() ? "" : " WHERE account = ?");
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        (account.empty() || sqlite3_bind_text(st, 1, account.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK) &&
        sqlite3_step(st) == SQLITE_ROW) {
      rows = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

TEST(DatabaseFaults, FileRemovedThenBackThenOverwritten) {
  test::TempDir dir;
  test::FakeClock clock;
  const std::string path = dir.File("korvex.db");
  {
    SqliteDatabase creator(path, clock, SqliteDatabase::OpenMode::Create);
    creator.ExecuteScript(kSqliteSchema);
  }
  const std::string pristine = dir.Read("korvex.db");
  OperatorView view;
  EventLog log(clock, view);
  TSettings settings;
  QueryLayer db(clock, log, settings.SlowQuery);
  ConfigureDatabase(db, settings, dir.path(), clock, log);
  PrepareStatements(db, settings);
  db.ConfigureProbe();
  const DbParams grant{std::string("2026-12-16 10:20:30"), std::string("alice"), std::string("10.0.0.7"),
                       std::string("00ff")};
  ASSERT_TRUE(db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  ASSERT_EQ(db.QueryInsert(S::INS_PlayLog, grant), 1);
  ASSERT_EQ(RedLines(view), 0u);

  // The file is removed under the open connection. SQLite alone would go on
  // writing into the unlinked file; the update must fail visibly instead.
  std::filesystem::remove(path);
  EXPECT_EQ(db.QueryInsert(S::INS_PlayLog, grant), 0);
  EXPECT_EQ(RedLines(view), 1u);
  EXPECT_FALSE(db.Probe().Running) << "a failed write leaves the probe alone";
  EXPECT_FALSE(db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  EXPECT_EQ(RedLines(view), 2u);
  EXPECT_TRUE(db.Probe().Running);
  EXPECT_FALSE(dir.Exists("korvex.db")) << "nothing may create an empty database in its place";

  // Still gone: the probe tries once per 15 s, one line per attempt.
  clock.Advance(15001);
  db.ProbeDatabase();
  EXPECT_TRUE(db.Probe().Running);
  EXPECT_EQ(RedLines(view), 3u);
  clock.Advance(10000);
  db.ProbeDatabase();  // not yet due
  EXPECT_EQ(RedLines(view), 3u);

  // Back: the next due probe reconnects and statements run again.
  dir.Write("korvex.db", pristine);
  clock.Advance(5001);
  db.ProbeDatabase();
  EXPECT_FALSE(db.Probe().Running);
  EXPECT_EQ(RedLines(view), 3u);
  EXPECT_TRUE(db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  EXPECT_EQ(db.QueryInsert(S::INS_PlayLog, grant), 1);
  EXPECT_EQ(LogRows(path), 1) << "the write after the reconnect is on disk";

  // Overwritten in place under the open connection: each statement fails with
  // a line of its own, and the read starts the probe again.
  dir.Write("korvex.db", std::string(pristine.size(), 'x'));
  EXPECT_EQ(db.QueryInsert(S::INS_PlayLog, grant), 0);
  EXPECT_EQ(RedLines(view), 4u);
  EXPECT_FALSE(db.QuerySelect(S::SEL_Account, {std::string("alice")}));
  EXPECT_EQ(RedLines(view), 5u);
  EXPECT_TRUE(db.Probe().Running);
}

// A daemon's layer over a file in the directory (writing on its own
// connection, or through a writer as the daemon does), and a second database
// with a row of its own that replaces it.
struct TwoFiles {
  explicit TwoFiles(bool withWriter = false) {
    for (const char* name : {"korvex.db", "other.db"}) {
      SqliteDatabase creator(dir.File(name), clock, SqliteDatabase::OpenMode::Create);
      creator.ExecuteScript(kSqliteSchema);
    }
    {
      SqliteDatabase other(dir.File("other.db"), clock);
      other.Execute("INSERT INTO korvex_log (time,account,ip,hkey) VALUES ('2026-01-01','other','1.2.3.4','')", {});
    }
    ConfigureDatabase(db, settings, dir.path(), clock, log, withWriter ? std::function<void()>([] {}) : nullptr);
    PrepareStatements(db, settings);
    db.ConfigureProbe();
  }

  test::TempDir dir;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  TSettings settings;
  QueryLayer db{clock, log, settings.SlowQuery};
};

// The play-log row's values with its time, as a caller that runs it itself gives them.
const DbParams kAliceGrant{std::string("2026-12-16 10:20:30"), std::string("alice"), std::string("10.0.0.7"),
                           std::string("00ff")};

// The daemon's commits wait in the log beside the file until a checkpoint.
// Whatever replaces the file, moved in or written over it, never receives
// them: the next statement fails, and the layer goes on with the new file.
TEST(DatabaseFaults, AFileReplacedUnderTheLogNeverReceivesIt) {
  struct Case {
    bool inPlace;
    bool checkpointedFirst;  // the daemon's own checkpoint, and a write after it, came before
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    const bool inPlace = c.inPlace;
    SCOPED_TRACE(inPlace ? "written over in place" : "moved away and another moved in");
    SCOPED_TRACE(c.checkpointedFirst ? "after a checkpoint of the daemon's" : "before any checkpoint");
    TwoFiles t;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
    if (c.checkpointedFirst) {
      t.db.Checkpoint();
      ASSERT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
    }
    const int64_t alice = c.checkpointedFirst ? 4 : 3;
    ASSERT_TRUE(t.dir.Exists("korvex.db-wal"));
    const std::string other = t.dir.Read("other.db");
    if (inPlace) {
      t.dir.Write("korvex.db", other);
    } else {
      std::filesystem::rename(t.dir.File("korvex.db"), t.dir.File("moved.db"));
      std::filesystem::rename(t.dir.File("other.db"), t.dir.File("korvex.db"));
    }

    EXPECT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 0);
    EXPECT_EQ(RedLines(t.view), 1u);
    EXPECT_EQ(LogRows(t.dir.File("korvex.db"), "alice"), 0) << "the old file's rows reached the new one";
    EXPECT_EQ(LogRows(t.dir.File("korvex.db"), "other"), 1);
    if (inPlace) {
      // What the log held is kept for the operator, away from the new file.
      EXPECT_TRUE(t.dir.Exists("korvex.db-wal-replaced"));
    } else {
      // The moved file took in its log.
      EXPECT_EQ(LogRows(t.dir.File("moved.db"), "alice"), alice);
      EXPECT_FALSE(t.dir.Exists("korvex.db-wal-replaced"));
    }

    // The next statement opens the file that is there now.
    EXPECT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
    EXPECT_EQ(LogRows(t.dir.File("korvex.db"), "alice"), 1);
    EXPECT_EQ(LogRows(t.dir.File("korvex.db"), "other"), 1);
    EXPECT_EQ(RedLines(t.view), 1u);
  }
}

// A plain connection to the file, as the sqlite3 shell opens one.
struct Shell {
  explicit Shell(const std::string& path) {
    sqlite3_open(path.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
  }
  ~Shell() { sqlite3_close(db); }
  void Run(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  // A row long enough to grow the file when it is written there.
  void Insert() {
    Run("INSERT INTO korvex_log (time,account,ip,hkey) VALUES ('2026-01-01','shell','1.2.3.4',hex(zeroblob(6000)))");
  }

  sqlite3* db = nullptr;
};

// An operator's sqlite3 shell beside the running daemon adds a row,
// checkpoints and adds another: its checkpoint wrote the file, and its later
// row went into the log it restarted. Neither is a replaced file: nothing of
// either side is lost and nothing is reported.
TEST(DatabaseFaults, AnotherConnectionsCheckpointIsNoReplacement) {
  struct Case {
    const char* checkpoint;
    bool withWriter;
    bool daemonWroteFirst;  // else it has only read so far, as just after start-up
  };
  const Case cases[] = {
      {"PRAGMA wal_checkpoint", false, true},
      {"PRAGMA wal_checkpoint(TRUNCATE)", false, true},
      {"PRAGMA wal_checkpoint", true, true},
      {"PRAGMA wal_checkpoint", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checkpoint);
    SCOPED_TRACE(c.withWriter ? "through the writer" : "on the layer's connection");
    SCOPED_TRACE(c.daemonWroteFirst ? "the daemon wrote first" : "the daemon only read first");
    TwoFiles t(c.withWriter);
    int64_t alice = 0;
    if (c.daemonWroteFirst) {
      for (; alice < 2; ++alice) ASSERT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
    } else {
      ASSERT_TRUE(t.db.QuerySelect(S::SEL_Account, {std::string("alice")}));
    }
    {
      Shell shell(t.dir.File("korvex.db"));
      shell.Insert();
      shell.Run(c.checkpoint);
      shell.Insert();
      for (int i = 0; i < 2; ++i, ++alice) EXPECT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
      shell.Insert();
      t.db.Checkpoint();
      EXPECT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
      ++alice;
      shell.Insert();
    }
    EXPECT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
    ++alice;
    t.db.StopWriter();
    EXPECT_EQ(LogRows(t.dir.File("korvex.db"), "alice"), alice);
    EXPECT_EQ(LogRows(t.dir.File("korvex.db"), "shell"), 4);
    EXPECT_FALSE(t.dir.Exists("korvex.db-wal-replaced"));
    for (const PaneLine& line : t.view.Pane()) EXPECT_NE(line.colour, kRed) << line.text;
  }
}

// A power loss keeps the file and may lose the log's unsynced tail: the
// periodic checkpoint puts every commit made so far into the file itself.
TEST(DatabaseFaults, CheckpointPutsCommittedRowsIntoTheFile) {
  TwoFiles t;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
  t.dir.Write("without-log.db", t.dir.Read("korvex.db"));
  EXPECT_EQ(LogRows(t.dir.File("without-log.db"), "alice"), 0) << "the commits are in the log only";
  t.db.Checkpoint();
  t.dir.Write("without-log.db", t.dir.Read("korvex.db"));
  EXPECT_EQ(LogRows(t.dir.File("without-log.db"), "alice"), 3);
  // The daemon's own writes into the file are no replacement.
  EXPECT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
  t.db.Checkpoint();
  EXPECT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
  EXPECT_EQ(RedLines(t.view), 0u);
  EXPECT_EQ(LogRows(t.dir.File("korvex.db"), "alice"), 5);
}

// With a writer the main thread's connection only reads: the writer's thread
// checkpoints on its own connection, the one that wrote the log.
TEST(DatabaseFaults, WithAWriterItsThreadPutsTheCommittedRowsIntoTheFile) {
  TwoFiles t(true);
  for (int i = 0; i < 3; ++i)
    t.db.QueueWrite(S::INS_PlayLog, {std::string("alice"), std::string("10.0.0.7"), std::string("00ff")});
  t.db.Checkpoint();
  // Waits for its own write, which the writer runs after the checkpoint asked for before it.
  EXPECT_EQ(t.db.QueryInsert(S::INS_PlayLog, kAliceGrant), 1);
  t.dir.Write("without-log.db", t.dir.Read("korvex.db"));
  EXPECT_EQ(LogRows(t.dir.File("without-log.db"), "alice"), 3)
      << "the checkpoint came between the third and the fourth";
  t.db.StopWriter();
  EXPECT_EQ(LogRows(t.dir.File("korvex.db"), "alice"), 4);
  EXPECT_EQ(RedLines(t.view), 0u);
}

}  // namespace
}  // namespace korvex
