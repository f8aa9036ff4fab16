// The MariaDB engine: its connection strings and inline literals, and against
// a real server (KORVEX_MARIADB, see .ci/mariadb-setup; skipped without) the
// catalogue, value types, batches, and what a lost or stalled connection does
// to a batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "catalogue_scenario.h"
#include "db/connection.h"
#include "db/maria_database.h"
#include "db/maria_values.h"
#include "db/query_layer.h"
#include "db/write_behind.h"
#include "support/fake_clock.h"
#include "support/maria_server.h"
#include "support/tcp_relay.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Kind = BatchWriteResult::Kind;

TEST(MariaInline, ValuesBecomeLiteralsThatCannotLeaveTheirPlace) {
  struct Case {
    const char* sql;
    DbParams params;
    const char* inlined;  // nullptr: refused
  };
  const Case cases[] = {
      {"SELECT ?, ?", {int64_t{-42}, std::string("a'b")}, "SELECT -42, _utf8mb4 X'612762'"},
      {"SELECT '?', \"?\", `a?`, ? -- ?\n# ?\n/* ? */ FROM t",
       {Bytes{0x00, 0xff}},
       "SELECT '?', \"?\", `a?`, X'00FF' -- ?\n# ?\n/* ? */ FROM t"},
      {"SELECT 'it''s \\' ?', ?", {int64_t{1}}, "SELECT 'it''s \\' ?', 1"},
      {"SELECT ?", {std::string("")}, "SELECT _utf8mb4 X''"},
      {"SELECT ?--?", {int64_t{1}, int64_t{2}}, "SELECT 1--2"},  // "--" without a blank is no comment
      {"SELECT ?", {}, nullptr},
      {"SELECT 1", {int64_t{1}}, nullptr},
  };
  for (const Case& c : cases) {
    size_t count = 0;
    const std::optional<std::string> inlined = InlineValues(c.sql, c.params, count);
    if (c.inlined) {
      ASSERT_TRUE(inlined) << c.sql;
      EXPECT_EQ(*inlined, c.inlined);
    } else {
      EXPECT_FALSE(inlined) << c.sql;
    }
  }
}

TEST(MariaConnection, StringsAreReadStrictlyAndShownMasked) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"host=db;port=3306;user=k;password={a;b}}c};database=korvex", ""},
      {"socket=/run/mysqld/mysqld.sock;user=k;password=s;database=korvex;", ""},
      {"host=db;user=k;password=s", "names no database"},
      {"host=db;port=70000;database=korvex", "invalid port"},
      {"host=db;pasword=s3cret;database=korvex", "unknown key [pasword]"},
      {"host=db;password =s3cret;database=korvex", "blank before '='"},
      {"host=db;password={s3cret;database=korvex", "does not end"},
      {"host=db;junk;database=korvex", "without '='"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<MariaTarget> target = ParseMariaConnection(c.text, error);
    if (*c.error == '\0') {
      EXPECT_TRUE(target) << c.text << ": " << error;
    } else {
      EXPECT_FALSE(target) << c.text;
      EXPECT_THAT(error, HasSubstr(c.error)) << c.text;
      EXPECT_THAT(error, Not(HasSubstr("s3cret")));
    }
  }
  std::string error;
  const auto braced = ParseMariaConnection("host=db;password={a;b}}c};database=korvex", error);
  ASSERT_TRUE(braced);
  EXPECT_EQ(braced->password, "a;b}c");

  TSettings settings;
  settings.DbEngine = "MySQL";
  settings.DbConnectionString = "host=db;user=k;Password={se;cret};database=korvex";
  const DbConnection connection = ResolveDbConnection(settings, "/opt/korvex/");
  EXPECT_EQ(connection.error, "");
  EXPECT_TRUE(connection.mariadb);
  EXPECT_EQ(connection.dialect, Dialect::Mariadb);
  const std::string shown = DescribeConnection(connection);
  EXPECT_THAT(shown, HasSubstr("MariaDB/MySQL, host=db;user=k;Password=***;database=korvex"));
  EXPECT_THAT(MaskSecrets("failed: se;cret", connection.connectionString), Not(HasSubstr("se;cret")));
}

class MariaNativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.Ready()) GTEST_SKIP() << test::MariaTestDatabase::kSkipReason;
    server.Admin().Execute("CREATE TABLE ledger (id integer PRIMARY KEY, note varchar(40)) ENGINE=InnoDB", {});
  }

  // The test database's connection string through `relay`.
  std::string ViaRelay(const test::TcpRelay& relay) {
    std::string connection = server.ConnectionString();
    const size_t port = connection.find("port=");
    EXPECT_NE(port, std::string::npos);
    connection.replace(port, connection.find(';', port) - port, "port=" + std::to_string(relay.Port()));
    return connection;
  }

  int64_t LedgerRows() { return server.Count("SELECT COUNT(*) FROM ledger"); }
  int64_t LedgerRows(int first, int second) {
    return server.Count("SELECT COUNT(*) FROM ledger WHERE id IN (" + std::to_string(first) + ", " +
                        std::to_string(second) + ")");
  }

  test::MariaTestDatabase server;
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

TEST_F(MariaNativeTest, EveryStatementRuns) {
  test::RunCatalogueScenarioOnServer(std::make_unique<MariaDatabase>(server.ConnectionString()), server.Admin(),
                                     server.Name());
}

TEST_F(MariaNativeTest, ValuesComeBackWithTheirTypesNullsAndEveryByte) {
  MariaDatabase db(server.ConnectionString());
  Bytes everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<uint8_t>(b));
  const std::string longText(300, 'x');
  const ResultSet row = db.Select(
      "SELECT CAST(? AS binary(256)) AS raw, CAST(NULL AS binary) AS no_raw, CAST(NULL AS signed) AS no_int, "
      "CAST(NULL AS char) AS no_text, CAST(? AS signed) * 2 AS big, CAST(7 AS signed) AS small, 2.5 AS real_, "
      "CAST(0.25 AS double) AS dbl, true AS yes, CAST('2026-12-16 10:20:30.25' AS datetime(2)) AS stamp, "
      "CAST(NULL AS datetime) AS no_stamp, ? AS txt, ? AS longtxt, ? AS unicode",
      {everyByte, int64_t{2000000000}, std::string("it's ? \"q\""), longText, std::string("\xd0\x96")});
  ASSERT_EQ(row.RowCount(), 1u);
  EXPECT_EQ(row.AsBytes("raw"), everyByte);
  EXPECT_TRUE(row.IsNull("no_raw"));
  EXPECT_TRUE(row.IsNull("no_int"));
  EXPECT_TRUE(row.IsNull("no_text"));
  EXPECT_EQ(row.AsInteger("big"), 4000000000);
  EXPECT_EQ(row.AsInteger("small"), 7);
  EXPECT_DOUBLE_EQ(row.AsFloat("real_"), 2.5);
  EXPECT_DOUBLE_EQ(row.AsFloat("dbl"), 0.25);
  EXPECT_EQ(row.AsInteger("yes"), 1);
  const LocalDateTime stamp = row.AsDateTime("stamp");
  EXPECT_EQ(stamp.year, 2026);
  EXPECT_EQ(stamp.second, 30);
  EXPECT_EQ(stamp.millisecond, 250);
  EXPECT_TRUE(row.IsNull("no_stamp"));
  EXPECT_EQ(row.AsText("txt"), "it's ? \"q\"");
  EXPECT_EQ(row.AsText("longtxt"), longText);
  EXPECT_EQ(row.AsText("unicode"), "\xd0\x96");
  EXPECT_THROW(db.Select("SELECT ? AS one", {}), DbError) << "a placeholder without its value";

  // The same values written by a batch as literals read back the same.
  db.Execute("CREATE TABLE kinds (raw varbinary(256), txt varchar(40), n bigint)", {});
  const std::string insert = "INSERT INTO kinds VALUES (?, ?, ?)";
  const DbParams values{everyByte, std::string("it's \\ ? \xd0\x96"), int64_t{-9000000000}};
  const std::vector<BatchWrite> writes{{&insert, &values}};
  ASSERT_EQ(db.RunBatch(writes).kind, Kind::Committed);
  const ResultSet back = db.Select("SELECT raw, txt, n FROM kinds", {});
  EXPECT_EQ(back.AsBytes("raw"), everyByte);
  EXPECT_EQ(back.AsText("txt"), "it's \\ ? \xd0\x96");
  EXPECT_EQ(back.AsInteger("n"), -9000000000);
}

TEST_F(MariaNativeTest, ABatchOfReadsWithFailingOnesAnswersEveryOther) {
  MariaDatabase db(server.ConnectionString());
  db.Execute(kInsertLedger, Ledger(1));
  const std::string good = "SELECT note FROM ledger WHERE id = ?";
  const std::string bad = "SELECT note FROM no_such_table WHERE id = ?";
  const DbParams one{int64_t{1}}, two{int64_t{2}}, none{};
  // The server runs nothing of a text after a failing statement: what
  // follows a failure must still be answered, failures first and last too.
  const std::vector<BatchRead> reads{{&bad, &one},  {&good, &one}, {&bad, &one},  {&good, &two},
                                     {&good, &one}, {&good, &none}, {&good, &one}, {&bad, &two}};
  const std::vector<BatchReadResult> results = db.SelectMany(reads);
  ASSERT_EQ(results.size(), reads.size());
  for (const size_t i : {0, 2, 7}) {
    ASSERT_TRUE(results[i].error) << i;
    EXPECT_FALSE(results[i].rows) << i;
    EXPECT_EQ(results[i].error->Kind(), DbFailure::Statement) << i;
    EXPECT_THAT(results[i].error->what(), HasSubstr("no_such_table")) << i;
  }
  for (const size_t i : {1, 4, 6}) {
    ASSERT_TRUE(results[i].rows) << i;
    EXPECT_EQ(results[i].rows->AsText("note"), "row 1") << i;
  }
  ASSERT_TRUE(results[3].rows);
  EXPECT_TRUE(results[3].rows->IsEmpty());
  ASSERT_TRUE(results[5].error) << "a placeholder without its value";
  EXPECT_THAT(results[5].error->what(), HasSubstr("1 placeholder(s) for 0 value(s)"));

  // The server ends the idle session: the next batch finds it gone before sending and goes on a new one.
  ASSERT_TRUE(server.EndSession(db.SessionId()));
  const std::vector<BatchReadResult> again = db.SelectMany(reads);
  ASSERT_TRUE(again[1].rows);
  EXPECT_EQ(again[1].rows->AsText("note"), "row 1");
  EXPECT_TRUE(again[2].error);
}

// The link stops answering under a batch of reads: the wait ends at its
// limit and, reads having no effect, they go once more on a new connection.
TEST_F(MariaNativeTest, ReadsALinkLeftUnansweredGoOnceMoreOnANewConnection) {
  test::TcpRelay relay(server.Port());
  MariaLimits limits;
  limits.readTimeoutS = 1;
  MariaDatabase db(ViaRelay(relay), limits);
  ASSERT_EQ(db.Execute(kInsertLedger, Ledger(1)), 1);
  const unsigned long first = db.SessionId();
  relay.Stop();
  const std::string read = "SELECT note FROM ledger WHERE id = ?";
  const DbParams one{int64_t{1}};
  const std::vector<BatchRead> reads{{&read, &one}, {&read, &one}};
  const std::vector<BatchReadResult> results = db.SelectMany(reads);
  for (const BatchReadResult& result : results) {
    ASSERT_TRUE(result.rows) << (result.error ? result.error->what() : "");
    EXPECT_EQ(result.rows->AsText("note"), "row 1");
  }
  EXPECT_NE(db.SessionId(), first);
}

// A batch of reads goes out as text with its values written in, and comes
// back as text; a prepared read gets its rows in the binary protocol. Every
// read of the catalogue must give the same columns, values and value kinds
// both ways: dates, NULLs, bytes, integers, reals.
TEST_F(MariaNativeTest, ABatchOfReadsGivesWhatPreparedReadsGive) {
  MariaDatabase db(server.ConnectionString());
  db.ExecuteScript(
      "INSERT INTO user_auth (account, password, md5password, pwhash) VALUES "
      "('alice', X'00FF7F80', 'abc', '$argon2id$v=19$x'), ('bob', NULL, '', '');"
      "INSERT INTO user_account (account, block_end_date, last_login, last_logout, last_ip, hkey, cheat, adv) VALUES "
      "('alice', '2026-12-16 10:20:30', '2026-12-17 08:00:01', '2026-12-17 07:00:00', '1.2.3.4', 'ab12', 3, NULL), "
      "('bob', NULL, '2026-12-17 09:00:00', '1900-01-01 00:00:00', '1.2.3.4', 'ab12', 0, '2027-01-01 00:00:00');"
      "INSERT INTO server (id, name, ip, online_multiplier) VALUES (1, 'Alpha', '1.2.3.4', 1.5), (2, 'Beta', '', 0.25)");
  std::vector<std::string> texts;
  std::vector<DbParams> params;
  for (size_t n = 0; n < static_cast<size_t>(StatementId::kCount); ++n) {
    const StatementDef& def = Statement(static_cast<StatementId>(n));
    if (std::string_view(def.name).substr(0, 4) != "SEL_") continue;
    DbParams values;
    for (const char* kind = def.params; *kind; ++kind) {
      if (*kind == 'd') values.emplace_back(int64_t{1});
      if (*kind == 's') values.emplace_back(std::string(values.empty() ? "alice" : "1.2.3.4"));
    }
    texts.push_back(BoundStatementText(def.id, Dialect::Mariadb, "server", values));
    params.push_back(std::move(values));
  }
  ASSERT_GE(texts.size(), 10u);
  std::vector<BatchRead> reads;
  for (size_t i = 0; i < texts.size(); ++i) reads.push_back({&texts[i], &params[i]});
  const std::vector<BatchReadResult> together = db.SelectMany(reads);
  ASSERT_EQ(together.size(), texts.size());
  size_t rows = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const ResultSet alone = db.Select(texts[i], params[i]);
    ASSERT_TRUE(together[i].rows) << (together[i].error ? together[i].error->what() : "");
    EXPECT_EQ(together[i].rows->Columns(), alone.Columns());
    EXPECT_EQ(together[i].rows->Rows(), alone.Rows());
    rows += alone.RowCount();
  }
  EXPECT_GE(rows, 10u) << "the reads found the fixture's rows";
}

// An UPDATE that leaves a row as it was still counts it, as on the other
// engines: korvexctl's "no account" and the writer's counts rely on it.
TEST_F(MariaNativeTest, AnUpdateCountsTheRowsItMatched) {
  MariaDatabase db(server.ConnectionString());
  db.Execute(kInsertLedger, Ledger(1));
  const std::string same = "UPDATE ledger SET note = ? WHERE id = ?";
  const DbParams params{std::string("row 1"), int64_t{1}};
  EXPECT_EQ(db.Execute(same, params), 1);
  const std::vector<BatchWrite> writes{{&same, &params}};
  const BatchWriteResult batch = db.RunBatch(writes);
  ASSERT_EQ(batch.kind, Kind::Committed);
  EXPECT_EQ(batch.counts, std::vector<int64_t>{1});
}

// One failing record stops the batch; the writer runs it again without it,
// so the others commit once each and it alone carries the error.
TEST_F(MariaNativeTest, AFailingRecordInABatchFailsAlone) {
  MariaDatabase direct(server.ConnectionString());
  direct.Execute(kInsertLedger, Ledger(2));  // the duplicate to come
  const std::vector<DbParams> params{Ledger(1), Ledger(2), Ledger(3)};
  const BatchWriteResult failed = direct.RunBatch(Writes(params));
  EXPECT_EQ(failed.kind, Kind::Failed);
  EXPECT_EQ(failed.failedAt, 1u);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->Kind(), DbFailure::Statement);
  EXPECT_THAT(failed.error->what(), HasSubstr("Duplicate entry"));
  EXPECT_EQ(LedgerRows(), 1) << "the whole batch was rolled back";
  EXPECT_EQ(direct.Execute(kInsertLedger, Ledger(9)), 1) << "and the connection is usable";

  WriteBehind writer(std::make_unique<MariaDatabase>(server.ConnectionString()), clock, [] {});
  writer.Queue(kInsertLedger, Ledger(1));
  writer.Queue(kInsertLedger, Ledger(2));
  writer.Queue("INSERT INTO no_such_table VALUES (?)", {int64_t{1}});
  const uint64_t last = writer.Queue(kInsertLedger, Ledger(3));
  ASSERT_TRUE(writer.WaitFor(last, 30s));
  const std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].error, "");
  EXPECT_EQ(outcomes[0].count, 1);
  EXPECT_THAT(outcomes[1].error, HasSubstr("Duplicate entry"));
  EXPECT_THAT(outcomes[2].error, HasSubstr("no_such_table"));
  EXPECT_EQ(outcomes[3].error, "");
  EXPECT_EQ(outcomes[3].count, 1);
  EXPECT_EQ(LedgerRows(), 4) << "2 and 9 before, 1 and 3 now";
}

// Where the connection goes decides what happens to the batch: found gone
// before sending, it goes on a new connection; ended by the server inside the
// transaction, it was rolled back and runs once more; gone after the COMMIT
// was applied, the new connection learns it committed. Each record applied once.
TEST_F(MariaNativeTest, ABatchWhoseConnectionGoesIsAppliedExactlyOnce) {
  auto engine = std::make_unique<MariaDatabase>(server.ConnectionString());
  MariaDatabase& db = *engine;
  WriteBehind writer(std::move(engine), clock, [] {});
  const auto runBatch = [&](int first) {
    const uint64_t a = writer.Queue(kInsertLedger, Ledger(first));
    const uint64_t b = writer.Queue(kInsertLedger, Ledger(first + 1));
    EXPECT_TRUE(writer.WaitFor(b, 60s));
    std::vector<WriteOutcome> outcomes = writer.TakeOutcomes();
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes.front().ticket, a);
    return outcomes;
  };
  ASSERT_EQ(runBatch(1)[0].error, "");  // connected

  {
    SCOPED_TRACE("the server ended the idle connection");
    ASSERT_TRUE(server.EndSession(db.SessionId()));
    const std::vector<WriteOutcome> outcomes = runBatch(10);
    EXPECT_EQ(outcomes[0].error, "");
    EXPECT_EQ(outcomes[1].error, "");
    EXPECT_THAT(outcomes[0].lost, HasSubstr("found closed before sending"));
    EXPECT_EQ(LedgerRows(10, 11), 2);
  }
  {
    SCOPED_TRACE("the server ended it while a record waited for a lock");
    MariaDatabase holder(server.ConnectionString());
    holder.ExecuteScript("LOCK TABLES ledger WRITE");
    db.OnBatchSent([&] {
      db.OnBatchSent(nullptr);
      const std::string id = std::to_string(db.SessionId());
      for (int i = 0; i < 100; ++i) {
        if (server.Count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
                         " AND STATE LIKE '%lock%'") == 1) {
          break;
        }
        usleep(20000);
      }
      EXPECT_TRUE(server.EndSession(db.SessionId()));
      holder.ExecuteScript("UNLOCK TABLES");
    });
    const std::vector<WriteOutcome> outcomes = runBatch(20);
    EXPECT_EQ(outcomes[0].error, "");
    EXPECT_EQ(outcomes[1].error, "");
    EXPECT_THAT(outcomes[0].lost, HasSubstr("did not commit"));
    EXPECT_EQ(LedgerRows(20, 21), 2);
  }
  {
    SCOPED_TRACE("the link broke after the server had committed");
    db.OnBatchSent([&] {
      db.OnBatchSent(nullptr);
      for (int i = 0; i < 250 && LedgerRows(30, 31) < 2; ++i) usleep(20000);
      db.BreakLink();
    });
    const std::vector<WriteOutcome> outcomes = runBatch(30);
    EXPECT_EQ(outcomes[0].error, "");
    EXPECT_EQ(outcomes[1].error, "");
    EXPECT_FALSE(outcomes[0].unknown);
    EXPECT_THAT(outcomes[0].lost, HasSubstr("its transaction committed"));
    EXPECT_EQ(LedgerRows(30, 31), 2) << "not run twice";
  }
  EXPECT_EQ(LedgerRows(), 8);
  EXPECT_EQ(server.Count("SELECT COUNT(*) FROM korvex_batch_mark"), 1) << "one row for the writer";
}

// A link that stops answering: the wait ends at its limit. A new connection
// through the relay ends the old session and finds the batch did not commit
// (the relay swallowed it), so it may run again; when no new connection can
// be made either, the batch is reported unknown and not run again.
TEST_F(MariaNativeTest, ALinkThatStopsEndsTheWaitAndTheBatchIsResolvedOrUnknown) {
  auto relay = std::make_unique<test::TcpRelay>(server.Port());
  const std::string viaRelay = ViaRelay(*relay);
  MariaLimits limits;
  limits.readTimeoutS = 1;
  limits.writeTimeoutS = 1;
  limits.connectTimeoutS = 1;
  MariaDatabase db(viaRelay, limits);
  ASSERT_EQ(db.Execute(kInsertLedger, Ledger(1)), 1);
  const std::vector<DbParams> first{Ledger(2), Ledger(3)};
  relay->Stop();
  auto start = std::chrono::steady_clock::now();
  const BatchWriteResult swallowed = db.RunBatch(Writes(first));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(swallowed.kind, Kind::Failed);
  ASSERT_TRUE(swallowed.error);
  EXPECT_THAT(swallowed.error->what(), HasSubstr("did not commit"));
  EXPECT_LT(waited, 8.0);
  EXPECT_EQ(LedgerRows(), 1);

  const std::vector<DbParams> second{Ledger(4), Ledger(5)};
  db.OnBatchSent([&] { relay.reset(); });  // the link and every new one refused
  start = std::chrono::steady_clock::now();
  const BatchWriteResult lost = db.RunBatch(Writes(second));
  waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(lost.kind, Kind::Unknown);
  ASSERT_TRUE(lost.error);
  EXPECT_THAT(lost.error->what(), HasSubstr("asking whether its transaction committed failed"));
  EXPECT_THAT(lost.error->what(), Not(HasSubstr("password=")));
  EXPECT_LT(waited, 8.0);
}

// A statement on a locked table gives up at the statement limit, whether it
// waits to be prepared or to run; the connection goes on.
TEST_F(MariaNativeTest, AStatementOnALockedTableGivesUpInTime) {
  MariaDatabase holder(server.ConnectionString());
  holder.ExecuteScript("LOCK TABLES user_auth WRITE");
  MariaDatabase reader(server.ConnectionString());
  const auto start = std::chrono::steady_clock::now();
  try {
    reader.Select("SELECT account FROM user_auth WHERE account = ?", {std::string("alice")});
    ADD_FAILURE() << "the read ran on a locked table";
  } catch (const DbError& e) {
    EXPECT_EQ(e.Kind(), DbFailure::Statement) << e.what();
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  holder.ExecuteScript("UNLOCK TABLES");
  EXPECT_LT(waited, 8.0);
  EXPECT_EQ(reader.Select("SELECT COUNT(*) FROM user_auth", {}).AsIntegerAt(0), 0) << "the connection goes on";
}

// Another thread cuts a statement that waits on a locked row: the call
// ends at once as a lost connection, long before any of its limits, and the
// next one connects anew.
TEST_F(MariaNativeTest, AStatementStuckOnALockedRowIsCutFromAnotherThread) {
  MariaDatabase holder(server.ConnectionString());
  holder.Execute(kInsertLedger, Ledger(1));
  holder.Begin();
  holder.Execute("UPDATE ledger SET note = 'held' WHERE id = 1", {});
  MariaLimits patient;
  patient.statementTimeoutS = 60;
  patient.lockWaitTimeoutS = 60;
  patient.readTimeoutS = 90;
  MariaDatabase db(server.ConnectionString(), patient);
  ASSERT_EQ(db.Select("SELECT 1", {}).AsIntegerAt(0), 1);
  const unsigned long session = db.SessionId();
  std::thread cutter([&] {
    // An update of one row that has run this long waits for the lock.
    const std::string waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                std::to_string(session) + " AND INFO LIKE 'UPDATE ledger%' AND TIME_MS > 300";
    for (int i = 0; i < 500 && server.Count(waiting) == 0; ++i) usleep(20000);
    db.Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    db.Execute("UPDATE ledger SET note = 'mine' WHERE id = 1", {});
    ADD_FAILURE() << "the update ran past a held row lock";
  } catch (const DbError& e) {
    EXPECT_EQ(e.Kind(), DbFailure::ConnectionLost) << e.what();
    EXPECT_THAT(e.what(), HasSubstr("Lost connection"));
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cutter.join();
  EXPECT_LT(waited, 20.0) << "cut well before the 60 s lock wait";
  holder.Rollback();
  EXPECT_EQ(db.Execute("UPDATE ledger SET note = 'mine' WHERE id = 1", {}), 1) << "usable on a new connection";
  EXPECT_NE(db.SessionId(), session);
}

TEST_F(MariaNativeTest, EveryConnectionKeepsItsLinkWatched) {
  MariaDatabase db(server.ConnectionString());
  const ResultSet row = db.Select(
      "SELECT @@session.max_statement_time AS st, @@session.innodb_lock_wait_timeout AS lw, "
      "@@session.character_set_connection AS cs, @@session.autocommit AS ac",
      {});
  EXPECT_DOUBLE_EQ(row.AsFloat("st"), 5.0);
  EXPECT_EQ(row.AsInteger("lw"), 5);
  EXPECT_EQ(row.AsText("cs"), "utf8mb4");
  EXPECT_EQ(row.AsInteger("ac"), 1);

  MariaLink link(server.ConnectionString(), MariaLimits{});
  link.Connect();
  const int fd = static_cast<int>(mysql_get_socket(link.Raw()));
  int on = 0, idle = 0;
  unsigned userTimeout = 0;
  socklen_t size = sizeof on;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size), 0);
  size = sizeof idle;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
  size = sizeof userTimeout;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &size), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 5);
  EXPECT_EQ(userTimeout, 10000u);
}

TEST_F(MariaNativeTest, TheSecretNeverAppearsInAnError) {
  const std::string wrong = "Wr0ngSecretValue";
  std::string connection = server.ConnectionString();
  const size_t pwd = connection.find("password=");
  ASSERT_NE(pwd, std::string::npos);
  connection.replace(pwd, connection.find(';', pwd) - pwd, "password=" + wrong);
  QueryLayer db(clock, log, slowQuery);
  db.Configure(std::make_unique<MariaDatabase>(connection));
  EXPECT_FALSE(db.QuerySelect(StatementId::SEL_Now));
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_THAT(view.Pane()[0].text, HasSubstr("korvex"));  // the server names the user it refused
  EXPECT_THAT(view.Pane()[0].text, Not(HasSubstr(wrong)));
}

}  // namespace
}  // namespace korvex
