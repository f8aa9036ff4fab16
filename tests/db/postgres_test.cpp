// The ODBC engine against a real PostgreSQL server, the same code path SQL
// Server takes. Needs KORVEX_PG_ODBC (see .ci/postgres-setup); skipped without.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "catalogue_scenario.h"
#include "db/odbc_database.h"
#include "db/query_layer.h"
#include "support/fake_clock.h"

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
    for (const std::string& statement : SchemaStatements()) setup.Execute(statement, {});
  }

  void TearDown() override {
    if (admin_) admin_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
  }

  static std::vector<std::string> SchemaStatements() {
    std::ifstream in(std::string(KORVEX_SOURCE_DIR) + "/schema/postgresql.sql");
    std::string line, script;
    while (std::getline(in, line)) {
      if (line.rfind("--", 0) != 0) script += line + "\n";
    }
    std::vector<std::string> statements;
    for (size_t start = 0; start < script.size();) {
      size_t end = script.find(";\n", start);
      if (end == std::string::npos) end = script.size();
      const std::string statement = script.substr(start, end - start);
      if (statement.find_first_not_of(" \n") != std::string::npos) statements.push_back(statement);
      start = end + 2;
    }
    return statements;
  }

  std::string base_, schema_, connection_;
  std::unique_ptr<OdbcDatabase> admin_;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  int slowQuery = 0;
};

TEST_F(PostgresTest, EveryStatementRuns) {
  QueryLayer db(clock, log, slowQuery);
  db.Configure(std::make_unique<OdbcDatabase>(connection_, Dialect::Postgresql));
  ASSERT_TRUE(db.SetServerTable("server"));
  test::RunCatalogueScenario(db, std::nullopt);
  for (const PaneLine& line : view.Pane()) EXPECT_NE(line.colour, kRed) << line.text;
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
