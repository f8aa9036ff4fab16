// Cheater commands over the account table: the report file, blocking and forgiving.
#include "guard/cheaters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/db_fixture.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;

// Four accounts set against threshold 5: alice above, bob exactly at it, carol below, and dave
// above but already blocked; the log is cleared after seeding so each test sees only its own
// lines.
struct CheatersTest : testing::Test {
  CheatersTest() {
    Account("alice", 10, "10.0.0.1", "aa", 0);
    Account("bob", 5, "10.0.0.2", "bb", 0);  // exactly the threshold
    Account("carol", 4, "10.0.0.3", "cc", 0);
    Account("dave", 12, "10.0.0.4", "dd", 1);  // already blocked
    h.ClearLog();
  }
  void Account(const std::string& name, int cheat, const std::string& ip, const std::string& hkey, int blocked) {
    h.engine->Execute("INSERT INTO user_account (account, cheat, last_ip, hkey, block_flag2) VALUES ('" + name +
                          "', " + std::to_string(cheat) + ", '" + ip + "', '" + hkey + "', " +
                          std::to_string(blocked) + ")",
                      {});
  }
  int64_t Column(const std::string& name, const std::string& column) {
    return h.engine->Select("SELECT " + column + " FROM user_account WHERE account = '" + name + "'", {})
        .AsInteger(column);
  }

  // Whether the report was written (the read runs on this thread here).
  bool Report(int threshold) {
    bool written = false;
    // The callback runs only when the report is written, so Report returns false when it never
    // fires.
    WriteCheatersReport(h.db, h.log, threshold, dir.path(), [&] { written = true; });
    return written;
  }

  test::DbHarness h;
  test::TempDir dir;
};

TEST_F(CheatersTest, ShowListWritesTheUnblockedAccountsAtOrAboveTheThreshold) {
  // At threshold 5 alice and bob qualify, carol has too few points and dave is blocked; at 100
  // nobody qualifies, yet the file is still rewritten, now empty.
  ASSERT_TRUE(Report(5));
  EXPECT_EQ(dir.Read(kCheatersFile),
            "alice (cheat=10, ip=10.0.0.1, hkey=aa)\r\n"
            "bob (cheat=5, ip=10.0.0.2, hkey=bb)\r\n");
  ASSERT_TRUE(Report(100));
  EXPECT_TRUE(dir.Exists(kCheatersFile));
  EXPECT_EQ(dir.Read(kCheatersFile), "");
}

TEST_F(CheatersTest, ShowListLeavesTheFileAloneWhenTheStatementFails) {
  dir.Write(kCheatersFile, "previous\r\n");
  // With the engine down no callback fires, and the earlier file content survives untouched.
  h.engine->down = true;
  EXPECT_FALSE(Report(5));
  EXPECT_EQ(dir.Read(kCheatersFile), "previous\r\n");
}

// Trace: the first block sets alice and bob (2 rows); the second finds no unblocked account at 5
// or more (0 rows); forgiving then resets only carol, the one unblocked account with points (1
// row), while blocked accounts keep theirs.
TEST_F(CheatersTest, BlockAllThenForgiveAll) {
  BlockAllCheaters(h.db, 5);
  EXPECT_EQ(Column("alice", "block_flag2"), 1);
  EXPECT_EQ(Column("bob", "block_flag2"), 1);
  EXPECT_EQ(Column("carol", "block_flag2"), 0);
  BlockAllCheaters(h.db, 5);  // nobody new
  ForgiveAllCheaters(h.db);
  EXPECT_THAT(h.Lines(), ElementsAre("B Block all: 2 row(s) affected", "B Block all: 0 row(s) affected",
                                     "B Forgive all: 1 row(s) affected"));
  EXPECT_EQ(Column("alice", "cheat"), 10);  // the blocked keep their points
  EXPECT_EQ(Column("dave", "cheat"), 12);
  EXPECT_EQ(Column("carol", "cheat"), 0);
}

TEST_F(CheatersTest, FailedStatementsLogNoRowCount) {
  // With every statement failing, neither command may log a row count.
  h.engine->down = true;
  BlockAllCheaters(h.db, 5);
  ForgiveAllCheaters(h.db);
  for (const std::string& line : h.Lines()) EXPECT_EQ(line.find("row(s) affected"), std::string::npos) << line;
}

}  // namespace
}  // namespace korvex
