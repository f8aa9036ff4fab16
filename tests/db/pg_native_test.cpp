// What the libpq engine alone does: its numbered placeholders, and against a
// real PostgreSQL server (KORVEX_PG_CONNINFO, see .ci/postgres-setup; skipped
// without) a stalled batch left unknown and its session settings. What both
// native engines do alike is in native_engine_test.cpp.
#include <chrono>

#include "db/pg_database.h"
#include "db/pg_values.h"
#include "native_engine_test.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Kind = BatchWriteResult::Kind;

TEST(PgPlaceholders, QuestionMarksOutsideQuotesAndCommentsAreNumbered) {
  struct Case {
    const char* sql;
    const char* numbered;
    int count;
  };
  const Case cases[] = {
      {"SELECT ? , ?", "SELECT $1 , $2", 2},
      {"SELECT '?', \"a?\", ? -- ?\nFROM t /* ? */ WHERE x = ?", "SELECT '?', \"a?\", $1 -- ?\nFROM t /* ? */ WHERE x = $2",
       2},
      {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
      {"SELECT E'\\' ?', ?", "SELECT E'\\' ?', $1", 1},
      {"SELECT 1", "SELECT 1", 0},
      {"SELECT 'open ?", "SELECT 'open ?", 0},
  };
  for (const Case& c : cases) {
    int count = -1;
    EXPECT_EQ(NumberPlaceholders(c.sql, count), c.numbered) << c.sql;
    EXPECT_EQ(count, c.count) << c.sql;
  }
}

using PgNativeTest = test::NativeEngineTest<test::PgUnderTest>;
using test::kInsertLedger;
using test::Ledger;

// A link that stops answering: the wait ends at its limit, the socket is shut,
// and a batch whose transaction id never came back is reported unknown, not
// run again; the server applied it once.
TEST_F(PgNativeTest, ALinkThatStopsEndsTheWaitAndLeavesTheOutcomeUnknown) {
  test::TcpRelay relay(engine.Port());
  PgDatabase db(ViaRelay(relay), test::PgUnderTest::Hasty());
  ASSERT_EQ(db.Execute(kInsertLedger, Ledger(1)), 1);
  const int pid = db.BackendPid();
  // The relay passes the batch to the server and swallows the answers.
  const std::vector<DbParams> params{Ledger(2), Ledger(3)};
  const std::vector<BatchWrite> writes = test::LedgerWrites(params);
  relay.Stop();
  const auto start = std::chrono::steady_clock::now();
  // The request goes nowhere either: nothing was applied, but the client cannot know.
  const BatchWriteResult result = db.RunBatch(writes);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.kind, Kind::Unknown);
  ASSERT_TRUE(result.error);
  EXPECT_THAT(result.error->what(), HasSubstr("no answer"));
  EXPECT_LT(waited, 5.0);
  EXPECT_EQ(db.BackendPid(), 0) << "the connection was dropped";
  EXPECT_TRUE(engine.EndSession(pid));
  EXPECT_EQ(LedgerRows(), 1);
  EXPECT_EQ(db.Execute(kInsertLedger, Ledger(4)), 1) << "a new connection through the relay";
}

TEST_F(PgNativeTest, EveryConnectionKeepsItsLinkWatched) {
  PgDatabase db(engine.Connection());
  const ResultSet row = db.Select(
      "SELECT current_setting('statement_timeout') AS st, current_setting('idle_in_transaction_session_timeout') AS "
      "idle, application_name AS app FROM pg_stat_activity WHERE pid = pg_backend_pid()",
      {});
  EXPECT_EQ(row.AsText("st"), "5s");
  EXPECT_EQ(row.AsText("idle"), "30s");
  EXPECT_EQ(row.AsText("app"), "korvex");
}

}  // namespace
}  // namespace korvex
