// What the MariaDB engine alone does: its connection strings and inline
// literals, and against a real server (KORVEX_MARIADB, see .ci/mariadb-setup;
// skipped without) reads batched as text that give what prepared ones give,
// values written by a batch, matched-row counts, a stalled batch resolved
// through the mark row, and its session settings. What both native engines
// do alike is in native_engine_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "db/connection.h"
#include "db/maria_database.h"
#include "db/maria_values.h"
#include "native_engine_test.h"

namespace korvex {
namespace {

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

using MariaNativeTest = test::NativeEngineTest<test::MariaUnderTest>;
using test::kInsertLedger;
using test::Ledger;

// Values a batch writes as literals read back as they were given: every
// byte, a backslash and quotes in text, a large negative integer.
TEST_F(MariaNativeTest, ValuesWrittenByABatchReadBackAsTheyWere) {
  auto db = Open();
  Bytes everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<uint8_t>(b));
  db->Execute("CREATE TABLE kinds (raw varbinary(256), txt varchar(40), n bigint)", {});
  const std::string insert = "INSERT INTO kinds VALUES (?, ?, ?)";
  const DbParams values{everyByte, std::string("it's \\ ? \xd0\x96"), int64_t{-9000000000}};
  const std::vector<BatchWrite> writes{{&insert, &values}};
  ASSERT_EQ(db->RunBatch(writes).kind, Kind::Committed);
  const ResultSet back = db->Select("SELECT raw, txt, n FROM kinds", {});
  EXPECT_EQ(back.AsBytes("raw"), everyByte);
  EXPECT_EQ(back.AsText("txt"), "it's \\ ? \xd0\x96");
  EXPECT_EQ(back.AsInteger("n"), -9000000000);
}

// A batch of reads goes out as text with its values written in, and comes
// back as text; a prepared read gets its rows in the binary protocol. Every
// read of the catalogue must give the same columns, values and value kinds
// both ways: dates, NULLs, bytes, integers, reals.
TEST_F(MariaNativeTest, ABatchOfReadsGivesWhatPreparedReadsGive) {
  MariaDatabase db(engine.Connection());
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
  MariaDatabase db(engine.Connection());
  db.Execute(kInsertLedger, Ledger(1));
  const std::string same = "UPDATE ledger SET note = ? WHERE id = ?";
  const DbParams params{std::string("row 1"), int64_t{1}};
  EXPECT_EQ(db.Execute(same, params), 1);
  const std::vector<BatchWrite> writes{{&same, &params}};
  const BatchWriteResult batch = db.RunBatch(writes);
  ASSERT_EQ(batch.kind, Kind::Committed);
  EXPECT_EQ(batch.counts, std::vector<int64_t>{1});
}

// A link that stops answering: the wait ends at its limit. A new connection
// through the relay ends the old session and finds the batch did not commit
// (the relay swallowed it), so it may run again; when no new connection can
// be made either, the batch is reported unknown and not run again.
TEST_F(MariaNativeTest, ALinkThatStopsEndsTheWaitAndTheBatchIsResolvedOrUnknown) {
  auto relay = std::make_unique<test::TcpRelay>(engine.Port());
  MariaDatabase db(ViaRelay(*relay), test::MariaUnderTest::Hasty());
  ASSERT_EQ(db.Execute(kInsertLedger, Ledger(1)), 1);
  const std::vector<DbParams> first{Ledger(2), Ledger(3)};
  relay->Stop();
  auto start = std::chrono::steady_clock::now();
  const BatchWriteResult swallowed = db.RunBatch(test::LedgerWrites(first));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(swallowed.kind, Kind::Failed);
  ASSERT_TRUE(swallowed.error);
  EXPECT_THAT(swallowed.error->what(), HasSubstr("did not commit"));
  EXPECT_LT(waited, 8.0);
  EXPECT_EQ(LedgerRows(), 1);

  // The relay passes nothing from here on, so the batch cannot commit before
  // the hook takes the relay away; then the link and every new one are refused.
  const std::vector<DbParams> second{Ledger(4), Ledger(5)};
  relay->Freeze();
  db.OnBatchSent([&] { relay.reset(); });
  start = std::chrono::steady_clock::now();
  const BatchWriteResult lost = db.RunBatch(test::LedgerWrites(second));
  waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(lost.kind, Kind::Unknown);
  ASSERT_TRUE(lost.error);
  EXPECT_THAT(lost.error->what(), HasSubstr("asking whether its transaction committed failed"));
  EXPECT_THAT(lost.error->what(), Not(HasSubstr("password=")));
  EXPECT_LT(waited, 8.0);
}

TEST_F(MariaNativeTest, EveryConnectionKeepsItsLinkWatched) {
  MariaDatabase db(engine.Connection());
  const ResultSet row = db.Select(
      "SELECT @@session.max_statement_time AS st, @@session.innodb_lock_wait_timeout AS lw, "
      "@@session.character_set_connection AS cs, @@session.autocommit AS ac",
      {});
  EXPECT_DOUBLE_EQ(row.AsFloat("st"), 5.0);
  EXPECT_EQ(row.AsInteger("lw"), 5);
  EXPECT_EQ(row.AsText("cs"), "utf8mb4");
  EXPECT_EQ(row.AsInteger("ac"), 1);

  MariaLink link(engine.Connection(), MariaLimits{});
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

}  // namespace
}  // namespace korvex
