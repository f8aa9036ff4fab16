// korvexd on PostgreSQL or MariaDB whose server restarts under it: the first
// statement after each restart, a world's player logout or a whole world's
// logout, reaches the database; logins come back as soon as the server does;
// every play grant a client received is in the database. Runs against a
// server of its own (the shared one of the other tests must not restart).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "postgres_daemon.h"
#include "world/link_messages.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

class DatabaseRestartE2E : public test::PostgresDaemon, public ::testing::WithParamInterface<test::ServerKind> {
 protected:
  void SetUp() override {
    serverKind = GetParam();
    StartDaemon("");
  }
};

TEST_P(DatabaseRestartE2E, WritesAfterARestartReachTheDatabaseAndLoginsResumeWithIt) {
  ASSERT_TRUE(Play("alice")) << program.Daemon().Output();
  ASSERT_TRUE(RowBecomes("alice", true));

  // The server restarts while the daemon is idle; the world's report that
  // alice left is the first statement on the connection it ended.
  ASSERT_TRUE(cluster->Restart()) << cluster->Failure();
  checker->Close();
  ASSERT_TRUE(world->Send(ZarnPlayerLogout("alice")));
  EXPECT_TRUE(RowBecomes("alice", false)) << program.Daemon().Output();
  EXPECT_TRUE(Play("bob")) << program.Daemon().Output();

  // The server is away for a while: logins fail, and pass again as soon as
  // it is back, well within one probe period.
  ASSERT_TRUE(cluster->Halt()) << cluster->Failure();
  EXPECT_FALSE(LoginPasses("carol"));
  ASSERT_TRUE(cluster->Start()) << cluster->Failure();
  checker->Close();
  const auto back = std::chrono::steady_clock::now();
  bool resumed = false;
  while (!resumed && std::chrono::steady_clock::now() - back < 15s) {
    resumed = LoginPasses("carol");
    if (!resumed) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(resumed) << program.Daemon().Output();
  EXPECT_TRUE(Play("carol")) << program.Daemon().Output();
  ASSERT_TRUE(RowBecomes("bob", true));
  ASSERT_TRUE(RowBecomes("carol", true));

  // Another restart, then the world goes away: its whole-world logout is the
  // first statement after it.
  ASSERT_TRUE(cluster->Restart()) << cluster->Failure();
  checker->Close();
  world->Close();
  EXPECT_TRUE(RowBecomes("bob", false)) << program.Daemon().Output();
  EXPECT_TRUE(RowBecomes("carol", false)) << program.Daemon().Output();

  // Every play grant a client received is recorded.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM korvex_log"), grants);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user_account WHERE last_world = 1 AND last_login > '2000-01-01'"), 3);
}

INSTANTIATE_TEST_SUITE_P(Servers, DatabaseRestartE2E, test::kEveryServer, test::ServerName);

}  // namespace
}  // namespace korvex
