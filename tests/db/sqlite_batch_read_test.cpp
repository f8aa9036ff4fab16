// The embedded engine's batch of reads: one read transaction for the batch,
// a failing read fails alone, and the transaction ends with the batch, so a
// worker never keeps the log from being written back into the file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/catalogue.h"
#include "db/sqlite_database.h"
#include "schema_sqlite.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using S = StatementId;

// What a truncating checkpoint on a connection of its own reports: 0 when
// no reader holds on to the log.
int CheckpointBusy(const std::string& path) {
  sqlite3* db = nullptr;
  int busy = -1;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      busy = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return busy;
}

TEST(SqliteBatchRead, ReadsShareOneTransactionThatEndsWithTheBatch) {
  test::TempDir dir;
  test::FakeClock clock;
  const std::string path = dir.File("korvex.db");
  SqliteDatabase writer(path, clock, SqliteDatabase::OpenMode::Create);
  writer.ExecuteScript(kSqliteSchema);
  writer.ExecuteScript("PRAGMA journal_mode=WAL");
  for (const char* account : {"alice", "bob"}) {
    writer.Execute(StatementText(S::INS_Auth, Dialect::Sqlite, ""), {std::string(account), Bytes{1}, std::string()});
  }

  SqliteDatabase reader(path, clock);
  const std::string byName = "SELECT account FROM user_auth WHERE account = ?";
  const std::string broken = "SELECT account FROM no_such_table WHERE account = ?";
  const DbParams alice{std::string("alice")}, bob{std::string("bob")};
  const BatchRead reads[] = {{&byName, &alice}, {&broken, &alice}, {&byName, &bob}};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::vector<BatchReadResult> results = reader.SelectMany(reads);
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[0].rows);
    EXPECT_EQ(results[0].rows->AsText("account"), "alice");
    EXPECT_FALSE(results[1].rows);
    EXPECT_TRUE(results[1].error);
    ASSERT_TRUE(results[2].rows);
    EXPECT_EQ(results[2].rows->AsText("account"), "bob");
    // A write after the batch is seen by the next one, and nothing of the
    // reader holds the log once the batch is over.
    writer.Execute("UPDATE user_auth SET account = 'alice' WHERE account = 'alice'", {});
    EXPECT_EQ(CheckpointBusy(path), 0);
  }
}

}  // namespace
}  // namespace korvex
