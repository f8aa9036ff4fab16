// Standby mode is refused on MariaDB/MySQL: a named lock there outlives a
// daemon that died for as long as the server takes to notice, so it cannot
// fence. Start-up halts with the reason instead of running unfenced.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/child_process.h"
#include "support/maria_server.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

TEST(MariaStandbyE2E, StartUpRefusesStandbyModeOnMariadb) {
  test::MariaTestDatabase server;
  if (!server.Ready()) GTEST_SKIP() << test::MariaTestDatabase::kSkipReason;
  test::TempDir dir;
  dir.Write("Korvex.ini", server.SettingsSection());
  ASSERT_EQ(test::RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "world", "add", "1", "One", "127.0.0.1"}, 30s), 0);
  dir.Write("Korvex.ini", server.SettingsSection() + "[Main]\nListenAddress=127.0.0.1\nServerPort=" +
                              std::to_string(test::FreeLoopbackPort()) + "\nServerExPort=" +
                              std::to_string(test::FreeLoopbackPort()) + "\n[standby]\nEnabled=1\n");
  test::ChildProcess daemon(KORVEXD_PATH, {"--dir", dir.path(), "--headless"});
  EXPECT_EQ(daemon.WaitForExit(20s), std::optional<int>(1)) << daemon.Output();
  EXPECT_NE(daemon.Output().find("] Standby mode needs a PostgreSQL database: on MariaDB/MySQL"), std::string::npos)
      << daemon.Output();
  const std::string& connection = server.ConnectionString();
  const size_t at = connection.find("password=") + 9;
  const std::string password = connection.substr(at, connection.find(';', at) - at);
  ASSERT_FALSE(password.empty());
  EXPECT_EQ(daemon.Output().find(password), std::string::npos) << "the password stays out of the log";
}

}  // namespace
}  // namespace korvex
