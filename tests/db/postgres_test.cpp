// The ODBC engine against a real PostgreSQL server, the same code path SQL
// Server takes. Needs KORVEX_PG_ODBC (see .ci/postgres-setup); skipped without.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "catalogue_scenario.h"
#include "db/odbc_database.h"
#include "db/query_layer.h"
#include "support/controlled_database.h"
#include "support/fake_clock.h"
#include "support/pg_cluster.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a schema of its own, so parallel test processes never meet.
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KORVEX_PG_ODBC");
    if (!base || !*base) {
      GTEST_SKIP() << "KORVEX_PG_ODBC is not set; run eval \"$(.ci/postgres-setup)\" to test against PostgreSQL";
    }
    base_ = base;
    schema_ = "korvex_t" + std::to_string(getpid());
    admin_ = std::make_unique<OdbcDatabase>(base_, Dialect::Postgresql);
    admin_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
    admin_->Execute("CREATE SCHEMA " + schema_, {});
    connection_ = base_ + ";ConnSettings={SET search_path TO " + schema_ + "}";
    OdbcDatabase setup(connection_, Dialect::Postgresql);
    for (const std::string& statement : test::PostgresSchemaStatements()) setup.Execute(statement, {});
  }

  void TearDown() override {
    if (admin_) admin_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
  }

  std::string base_, schema_, connection_;
  std::unique_ptr<OdbcDatabase> admin_;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  int slowQuery = 0;
};

TEST_F(PostgresTest, EveryStatementRuns) {
  test::RunCatalogueScenarioOnServer(std::make_unique<OdbcDatabase>(connection_, Dialect::Postgresql), *admin_, schema_);
}

// A statement a connection has never run is prepared first, and preparing
// it waits for the table's lock like running it does: the statement time
// limit must hold from its first use.
TEST_F(PostgresTest, AFirstStatementOnALockedTableGivesUpInTime) {
  OdbcDatabase holder(connection_, Dialect::Postgresql);
  holder.Begin();
  holder.Execute("LOCK TABLE user_auth IN ACCESS EXCLUSIVE MODE", {});
  OdbcDatabase reader(connection_, Dialect::Postgresql);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(reader.Select("SELECT account FROM user_auth WHERE account = ?", {std::string("alice")}), DbError);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  holder.Rollback();
  EXPECT_LT(waited, 8.0);
}

// A database made before the argon2id column: the shipped upgrade adds it,
// and the rows already there get the empty default (an older form decides).
TEST_F(PostgresTest, TheArgon2idUpgradeAddsItsColumnToAnOlderTable) {
  OdbcDatabase setup(connection_, Dialect::Postgresql);
  setup.Execute("ALTER TABLE user_auth DROP COLUMN pwhash", {});
  setup.Execute("INSERT INTO user_auth (account, password, md5password) VALUES ('old', ?, '')", {Bytes{1, 2}});
  QueryLayer db(clock, log, slowQuery);
  db.Configure(std::make_unique<OdbcDatabase>(connection_, Dialect::Postgresql));
  EXPECT_FALSE(db.QuerySelect(StatementId::SEL_PwhashColumn));

  const std::vector<std::string> upgrade = test::PostgresScriptStatements("schema/upgrades/argon2id-postgresql.sql");
  ASSERT_EQ(upgrade.size(), 1u);
  for (const std::string& statement : upgrade) setup.Execute(statement, {});
  EXPECT_TRUE(db.QuerySelect(StatementId::SEL_PwhashColumn));
  const ResultSet row = setup.Select("SELECT pwhash FROM user_auth WHERE account = 'old'", {});
  ASSERT_EQ(row.RowCount(), 1u);
  EXPECT_EQ(row.AsText("pwhash"), "");
}

TEST_F(PostgresTest, StatementErrorsAreLoggedAndTheProbeReconnects) {
  QueryLayer db(clock, log, slowQuery);
  db.ConfigureProbe();
  db.Configure(std::make_unique<OdbcDatabase>(connection_, Dialect::Postgresql));
  ASSERT_TRUE(db.SetServerTable("no_such_table"));
  EXPECT_FALSE(db.QuerySelect(StatementId::SEL_Servers));
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_THAT(view.Pane()[0].text, HasSubstr("no_such_table"));
  EXPECT_TRUE(db.Probe().Running);
  clock.Advance(15001);
  db.ProbeDatabase();  // closes, reconnects and runs the probe statement
  EXPECT_FALSE(db.Probe().Running);
  ASSERT_TRUE(db.SetServerTable("server"));
  EXPECT_TRUE(db.QuerySelect(StatementId::SEL_Servers));
}

// The server ends the layer's connection (as a restart does); the next
// statement, write or read, reaches the database on a new connection at once.
TEST_F(PostgresTest, StatementOnAConnectionTheServerEndedRunsOnANewOne) {
  QueryLayer db(clock, log, slowQuery);
  db.ConfigureProbe();
  auto engine = std::make_unique<OdbcDatabase>(connection_, Dialect::Postgresql);
  OdbcDatabase& odbc = *engine;
  db.Configure(std::move(engine));
  ASSERT_EQ(db.QueryInsert(StatementId::INS_Auth, {std::string("bob"), Bytes{1}, std::string()}), 1);
  ASSERT_EQ(db.QueryInsert(StatementId::INS_Account, {std::string("bob")}), 1);
  const auto endConnection = [&] {
    const int64_t pid = odbc.Select("SELECT pg_backend_pid() AS pid", {}).AsInteger("pid");
    ASSERT_EQ(admin_->Select("SELECT CAST(pg_terminate_backend(?) AS integer) AS done", {pid}).AsInteger("done"), 1);
    for (int i = 0; i < 100; ++i) {
      if (admin_->Select("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?", {pid}).AsIntegerAt(0) == 0) return;
      usleep(50000);
    }
    FAIL() << "backend " << pid << " is still there";
  };

  endConnection();
  EXPECT_EQ(db.QueryUpdate(StatementId::UPD_LogoutAccount, {std::string("2026-12-16 10:20:30"), std::string("bob")}),
            1);
  const ResultSet row = admin_->Select(
      "SELECT CAST(last_logout > '2000-01-01' AS integer) AS done FROM " + schema_ + ".user_account WHERE account = ?",
      {std::string("bob")});
  EXPECT_EQ(row.AsInteger("done"), 1);
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_EQ(view.Pane()[0].colour, kRed);
  EXPECT_THAT(view.Pane()[0].text, HasSubstr("terminating connection"));

  endConnection();
  ASSERT_TRUE(db.QuerySelect(StatementId::SEL_Account, {std::string("bob")}));
  EXPECT_EQ(db.Result().RowCount(), 1u);
  EXPECT_EQ(view.Pane().size(), 2u);
  EXPECT_FALSE(db.Probe().Running) << "nothing was left for the probe to mend";
}

// A logout and the same account's next login in one batch of the writer, one
// transaction: each carries the time it was issued (the transaction's start
// would give both the same), so the account reads as logged in afterwards.
TEST_F(PostgresTest, ALogoutAndTheNextLoginInOneBatchKeepTheirOrderInTime) {
  QueryLayer db(clock, log, slowQuery);
  db.Configure(std::make_unique<OdbcDatabase>(connection_, Dialect::Postgresql));
  ASSERT_EQ(db.QueryInsert(StatementId::INS_Auth, {std::string("bob"), Bytes{1}, std::string()}), 1);
  ASSERT_EQ(db.QueryInsert(StatementId::INS_Account, {std::string("bob")}), 1);
  ASSERT_TRUE(db.QuerySelect(StatementId::SEL_AccountByName, {std::string("bob")}));
  const int64_t uid = db.Result().AsInteger("uid");
  auto writer =
      std::make_unique<test::ControlledDatabase>(std::make_unique<OdbcDatabase>(connection_, Dialect::Postgresql));
  test::ControlledDatabase& engine = *writer;
  engine.Hold();
  db.StartWriter(std::move(writer), [] {});
  db.Checkpoint();  // the writer's thread waits in it: the writes below make one batch
  for (int i = 0; i < 1000 && engine.Arrivals() == 0; ++i) usleep(10000);
  ASSERT_GT(engine.Arrivals(), 0);
  db.QueueWrite(StatementId::UPD_LogoutAccount, {std::string("bob")});
  clock.AdvanceTime(1000);  // the writer reads the clock only once released
  db.QueueWrite(StatementId::UPD_Login, {int64_t{1}, std::string("10.0.0.9"), uid}, 5);
  engine.Release();
  for (int i = 0; i < 1000 && db.Owns(5); ++i) {
    usleep(10000);
    db.TakeWriterOutcomes();
  }
  ASSERT_FALSE(db.Owns(5));
  EXPECT_EQ(engine.Transactions(), 1) << "one batch";
  db.StopWriter();  // and with it the engine
  const ResultSet row = admin_->Select(
      "SELECT CAST(last_login AS varchar) AS login, CAST(last_logout AS varchar) AS "
      "logout, CAST(last_login > last_logout AS integer) AS online FROM " +
          schema_ + ".user_account WHERE uid = ?",
      {uid});
  EXPECT_EQ(row.AsText("logout"), "2026-12-16 10:20:30");
  EXPECT_EQ(row.AsText("login"), "2026-12-16 10:20:31");
  EXPECT_EQ(row.AsInteger("online"), 1);
  for (const PaneLine& line : view.Pane()) EXPECT_NE(line.colour, kRed) << line.text;
}

TEST_F(PostgresTest, RefusedLoginNeverShowsThePassword) {
  const std::string wrong = "Wr0ngSecretValue";
  std::string connection = connection_;
  const size_t pwd = connection.find("PWD=");
  ASSERT_NE(pwd, std::string::npos);
  const size_t end = connection.find(';', pwd);
  connection.replace(pwd, end == std::string::npos ? std::string::npos : end - pwd, "PWD=" + wrong);
  QueryLayer db(clock, log, slowQuery);
  db.Configure(std::make_unique<OdbcDatabase>(connection, Dialect::Postgresql));
  EXPECT_FALSE(db.QuerySelect(StatementId::SEL_Now));
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_THAT(view.Pane()[0].text, HasSubstr("korvex"));  // the driver names the role it could not log in
  EXPECT_THAT(view.Pane()[0].text, Not(HasSubstr(wrong)));
}

}  // namespace
}  // namespace korvex
