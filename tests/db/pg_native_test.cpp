// The libpq engine against a real PostgreSQL server: the catalogue, value
// types, pipelined reads and writes, and what a lost or stalled connection
// does to a batch. Needs KORVEX_PG_CONNINFO (see .ci/postgres-setup); skipped without.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "catalogue_scenario.h"
#include "db/connection.h"
#include "db/pg_database.h"
#include "db/pg_values.h"
#include "db/query_layer.h"
#include "db/write_behind.h"
#include "support/fake_clock.h"
#include "support/pg_cluster.h"
#include "support/tcp_relay.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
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

// Each test gets a schema of its own, so parallel test processes never meet.
class PgNativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KORVEX_PG_CONNINFO");
    if (!base || !*base) {
      GTEST_SKIP() << "KORVEX_PG_CONNINFO is not set; run eval \"$(.ci/postgres-setup)\" to test against PostgreSQL";
    }
    base_ = base;
    schema_ = "korvex_n" + std::to_string(getpid());
    admin_ = std::make_unique<PgDatabase>(base_);
    admin_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
    admin_->Execute("CREATE SCHEMA " + schema_, {});
    connection_ = base_ + " options='-c search_path=" + schema_ + "'";
    PgDatabase setup(connection_);
    for (const std::string& statement : test::PostgresSchemaStatements()) setup.Execute(statement, {});
    setup.Execute("CREATE TABLE ledger (id integer PRIMARY KEY, note text)", {});
  }

  void TearDown() override {
    if (admin_) admin_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
  }

  int64_t Count(const std::string& sql) { return admin_->Select(sql, {}).AsIntegerAt(0); }
  int64_t LedgerRows() { return Count("SELECT COUNT(*) FROM " + schema_ + ".ledger"); }

  // Ends the backend from the admin's session and waits until it is gone.
  void EndBackend(int pid) {
    ASSERT_GT(pid, 0);
    admin_->Select("SELECT pg_terminate_backend(?)", {int64_t{pid}});
    for (int i = 0; i < 100; ++i) {
      if (admin_->Select("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?", {int64_t{pid}}).AsIntegerAt(0) == 0) {
        return;
      }
      usleep(20000);
    }
    FAIL() << "backend " << pid << " is still there";
  }

  // The port of the server, for a relay in front of it.
  uint16_t ServerPort() {
    return static_cast<uint16_t>(std::stoi(admin_->Select("SELECT current_setting('port') AS p", {}).AsText("p")));
  }

  std::string base_, schema_, connection_;
  std::unique_ptr<PgDatabase> admin_;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  int slowQuery = 0;
};

const std::string kInsertLedger = "INSERT INTO ledger (id, note) VALUES (?, ?)";

DbParams Ledger(int64_t id) { return {id, std::string("row ") + std::to_string(id)}; }

std::vector<BatchWrite> Writes(const std::vector<DbParams>& params) {
  std::vector<BatchWrite> writes;
  for (const DbParams& p : params) writes.push_back({&kInsertLedger, &p});
  return writes;
}

TEST_F(PgNativeTest, EveryStatementRuns) {
  test::RunCatalogueScenarioOnServer(std::make_unique<PgDatabase>(connection_), *admin_, schema_);
}

TEST_F(PgNativeTest, ValuesComeBackWithTheirTypesNullsAndEveryByte) {
  PgDatabase db(connection_);
  Bytes everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<uint8_t>(b));
  const ResultSet row = db.Select(
      "SELECT CAST(? AS bytea) AS raw, CAST(NULL AS bytea) AS no_raw, CAST(NULL AS integer) AS no_int, "
      "CAST(NULL AS text) AS no_text, CAST(? AS bigint) * 2 AS big, CAST(7 AS smallint) AS small, 2.5 AS real, "
      "CAST(0.25 AS float8) AS dbl, true AS yes, CAST('2026-12-16 10:20:30.25' AS timestamp) AS stamp, "
      "CAST(NULL AS timestamp) AS no_stamp, ? AS txt",
      {everyByte, int64_t{2000000000}, std::string("it's ? \"q\"")});
  ASSERT_EQ(row.RowCount(), 1u);
  EXPECT_EQ(row.AsBytes("raw"), everyByte);
  EXPECT_TRUE(row.IsNull("no_raw"));
  EXPECT_TRUE(row.IsNull("no_int"));
  EXPECT_TRUE(row.IsNull("no_text"));
  EXPECT_EQ(row.AsInteger("big"), 4000000000);
  EXPECT_EQ(row.AsInteger("small"), 7);
  EXPECT_DOUBLE_EQ(row.AsFloat("real"), 2.5);
  EXPECT_DOUBLE_EQ(row.AsFloat("dbl"), 0.25);
  EXPECT_EQ(row.AsInteger("yes"), 1);
  const LocalDateTime stamp = row.AsDateTime("stamp");
  EXPECT_EQ(stamp.year, 2026);
  EXPECT_EQ(stamp.second, 30);
  EXPECT_EQ(stamp.millisecond, 250);
  EXPECT_TRUE(row.IsNull("no_stamp"));
  EXPECT_EQ(row.AsText("txt"), "it's ? \"q\"");
  EXPECT_THROW(db.Select("SELECT ? AS one", {}), DbError) << "a placeholder without its value";
}

TEST_F(PgNativeTest, ABatchOfReadsWithOneFailingAnswersEveryOther) {
  PgDatabase db(connection_);
  db.Execute(kInsertLedger, Ledger(1));
  const std::string good = "SELECT note FROM ledger WHERE id = ?";
  const std::string bad = "SELECT note FROM no_such_table WHERE id = ?";
  const DbParams one{int64_t{1}}, two{int64_t{2}};
  const std::vector<BatchRead> reads{{&good, &one}, {&bad, &one}, {&good, &two}, {&good, &one}};
  const std::vector<BatchReadResult> results = db.SelectMany(reads);
  ASSERT_EQ(results.size(), 4u);
  ASSERT_TRUE(results[0].rows);
  EXPECT_EQ(results[0].rows->AsText("note"), "row 1");
  ASSERT_TRUE(results[1].error);
  EXPECT_EQ(results[1].error->Kind(), DbFailure::Statement);
  EXPECT_THAT(results[1].error->what(), HasSubstr("no_such_table"));
  ASSERT_TRUE(results[2].rows);
  EXPECT_TRUE(results[2].rows->IsEmpty());
  ASSERT_TRUE(results[3].rows);
  EXPECT_EQ(results[3].rows->AsText("note"), "row 1");

  // The server ends the idle session: the next batch finds it gone before sending and goes on a new one.
  EndBackend(db.BackendPid());
  const std::vector<BatchReadResult> again = db.SelectMany(reads);
  ASSERT_TRUE(again[0].rows);
  EXPECT_EQ(again[0].rows->AsText("note"), "row 1");
  EXPECT_TRUE(again[1].error);
}

// One failing record aborts the pipeline; the writer runs the batch again
// without it, so the others commit once each and it alone carries the error.
TEST_F(PgNativeTest, AFailingRecordInAPipelinedBatchFailsAlone) {
  PgDatabase direct(connection_);
  direct.Execute(kInsertLedger, Ledger(2));  // the duplicate to come
  const std::vector<DbParams> params{Ledger(1), Ledger(2), Ledger(3)};
  const BatchWriteResult failed = direct.RunBatch(Writes(params));
  EXPECT_EQ(failed.kind, Kind::Failed);
  EXPECT_EQ(failed.failedAt, 1u);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->Kind(), DbFailure::Statement);
  EXPECT_THAT(failed.error->what(), HasSubstr("duplicate key"));
  EXPECT_EQ(LedgerRows(), 1) << "the whole batch was rolled back";
  EXPECT_EQ(direct.Execute(kInsertLedger, Ledger(9)), 1) << "and the connection is usable";

  WriteBehind writer(std::make_unique<PgDatabase>(connection_), clock, [] {});
  writer.Queue(kInsertLedger, Ledger(1));
  writer.Queue(kInsertLedger, Ledger(2));
  writer.Queue("INSERT INTO no_such_table VALUES (?)", {int64_t{1}});
  const uint64_t last = writer.Queue(kInsertLedger, Ledger(3));
  ASSERT_TRUE(writer.WaitFor(last, 30s));
  const std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].error, "");
  EXPECT_EQ(outcomes[0].count, 1);
  EXPECT_THAT(outcomes[1].error, HasSubstr("duplicate key"));
  EXPECT_THAT(outcomes[2].error, HasSubstr("no_such_table"));
  EXPECT_EQ(outcomes[3].error, "");
  EXPECT_EQ(outcomes[3].count, 1);
  EXPECT_EQ(LedgerRows(), 4) << "2 and 9 before, 1 and 3 now";
}

// Where the connection goes decides what happens to the batch: found gone
// before sending, it goes on a new connection; ended by the server inside the
// transaction, it was rolled back and runs once more; gone after the COMMIT
// was applied, the new connection learns it committed. Each record applied once.
TEST_F(PgNativeTest, ABatchWhoseConnectionGoesIsAppliedExactlyOnce) {
  const std::vector<DbParams> params{Ledger(1), Ledger(2)};
  auto engine = std::make_unique<PgDatabase>(connection_);
  PgDatabase& db = *engine;
  WriteBehind writer(std::move(engine), clock, [] {});
  const auto runBatch = [&](int first) {
    const uint64_t a = writer.Queue(kInsertLedger, Ledger(first));
    const uint64_t b = writer.Queue(kInsertLedger, Ledger(first + 1));
    EXPECT_TRUE(writer.WaitFor(b, 30s));
    std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes.front().ticket, a);
    return outcomes;
  };
  ASSERT_EQ(runBatch(1)[0].error, "");  // connected

  {
    SCOPED_TRACE("the server ended the idle connection");
    EndBackend(db.BackendPid());
    const std::vector<WriteOutcome> outcomes = runBatch(10);
    EXPECT_EQ(outcomes[0].error, "");
    EXPECT_EQ(outcomes[1].error, "");
    EXPECT_THAT(outcomes[0].lost, HasSubstr("found closed before sending"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM " + schema_ + ".ledger WHERE id IN (10, 11)"), 2);
  }
  {
    SCOPED_TRACE("the server ended it while a record waited for a lock");
    PgDatabase holder(connection_);
    holder.Begin();
    holder.Execute("LOCK TABLE ledger IN ACCESS EXCLUSIVE MODE", {});
    db.OnTransactionId([&] {
      db.OnTransactionId(nullptr);
      const int pid = db.BackendPid();
      for (int i = 0; i < 100; ++i) {
        if (Count("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                  " AND wait_event_type = 'Lock'") == 1) {
          break;
        }
        usleep(20000);
      }
      EndBackend(pid);
      holder.Rollback();
    });
    const std::vector<WriteOutcome> outcomes = runBatch(20);
    EXPECT_EQ(outcomes[0].error, "");
    EXPECT_EQ(outcomes[1].error, "");
    EXPECT_THAT(outcomes[0].lost, HasSubstr("terminating connection"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM " + schema_ + ".ledger WHERE id IN (20, 21)"), 2);
  }
  {
    SCOPED_TRACE("the link broke after the server had committed");
    PgDatabase holder(connection_);
    holder.Begin();
    holder.Execute("LOCK TABLE ledger IN ACCESS EXCLUSIVE MODE", {});
    db.OnTransactionId([&] {
      db.OnTransactionId(nullptr);
      holder.Rollback();  // the records run and commit only now, their answers after the id
      for (int i = 0; i < 250 && Count("SELECT COUNT(*) FROM " + schema_ + ".ledger WHERE id = 31") == 0; ++i) {
        usleep(20000);
      }
      db.BreakLink();
    });
    const std::vector<WriteOutcome> outcomes = runBatch(30);
    EXPECT_EQ(outcomes[0].error, "");
    EXPECT_EQ(outcomes[1].error, "");
    EXPECT_FALSE(outcomes[0].unknown);
    EXPECT_THAT(outcomes[0].lost, HasSubstr("its transaction committed"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM " + schema_ + ".ledger WHERE id IN (30, 31)"), 2) << "not run twice";
  }
  EXPECT_EQ(LedgerRows(), 8);
}

// A link that stops answering: the wait ends at its limit, the socket is shut,
// and a batch whose transaction id never came back is reported unknown, not
// run again; the server applied it once.
TEST_F(PgNativeTest, ALinkThatStopsEndsTheWaitAndLeavesTheOutcomeUnknown) {
  test::TcpRelay relay(ServerPort());
  std::string viaRelay = connection_;
  const size_t port = viaRelay.find("port=");
  ASSERT_NE(port, std::string::npos);
  viaRelay.replace(port, viaRelay.find(' ', port) - port, "port=" + std::to_string(relay.Port()));
  PgLimits limits;
  limits.wait = 1500ms;
  PgDatabase db(viaRelay, limits);
  ASSERT_EQ(db.Execute(kInsertLedger, Ledger(1)), 1);
  const int pid = db.BackendPid();
  // The relay passes the batch to the server and swallows the answers.
  const std::vector<DbParams> params{Ledger(2), Ledger(3)};
  const std::vector<BatchWrite> writes = Writes(params);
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
  EndBackend(pid);
  EXPECT_EQ(LedgerRows(), 1);
  EXPECT_EQ(db.Execute(kInsertLedger, Ledger(4)), 1) << "a new connection through the relay";
}

// A statement a connection has never run is prepared first, and preparing
// it waits for the table's lock like running it does: the statement time
// limit must hold from its first use.
TEST_F(PgNativeTest, AStatementOnALockedTableGivesUpInTime) {
  PgDatabase holder(connection_);
  holder.Begin();
  holder.Execute("LOCK TABLE user_auth IN ACCESS EXCLUSIVE MODE", {});
  PgDatabase reader(connection_);
  const auto start = std::chrono::steady_clock::now();
  try {
    reader.Select("SELECT account FROM user_auth WHERE account = ?", {std::string("alice")});
    ADD_FAILURE() << "the read ran on a locked table";
  } catch (const DbError& e) {
    EXPECT_THAT(e.what(), HasSubstr("statement timeout"));
    EXPECT_EQ(e.Kind(), DbFailure::Statement);
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  holder.Rollback();
  EXPECT_LT(waited, 8.0);
  EXPECT_EQ(reader.Select("SELECT COUNT(*) FROM user_auth", {}).AsIntegerAt(0), 0) << "the connection goes on";
}

TEST_F(PgNativeTest, EveryConnectionKeepsItsLinkWatched) {
  PgDatabase db(connection_);
  const ResultSet row = db.Select(
      "SELECT current_setting('statement_timeout') AS st, current_setting('idle_in_transaction_session_timeout') AS "
      "idle, application_name AS app FROM pg_stat_activity WHERE pid = pg_backend_pid()",
      {});
  EXPECT_EQ(row.AsText("st"), "5s");
  EXPECT_EQ(row.AsText("idle"), "30s");
  EXPECT_EQ(row.AsText("app"), "korvex");
}

TEST_F(PgNativeTest, TheSecretNeverAppearsInAnError) {
  const std::string wrong = "Wr0ngSecretValue";
  std::string connection = connection_;
  const size_t pwd = connection.find("password=");
  ASSERT_NE(pwd, std::string::npos);
  connection.replace(pwd, connection.find(' ', pwd) - pwd, "password=" + wrong);
  QueryLayer db(clock, log, slowQuery);
  db.Configure(std::make_unique<PgDatabase>(connection));
  EXPECT_FALSE(db.QuerySelect(StatementId::SEL_Now));
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_THAT(view.Pane()[0].text, HasSubstr("korvex"));  // the server names the role it could not log in
  EXPECT_THAT(view.Pane()[0].text, Not(HasSubstr(wrong)));
}

}  // namespace
}  // namespace korvex
