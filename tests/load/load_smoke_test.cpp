// A short, bounded korvex-load run against the real korvexd on a demo
// database: every dialogue ends as asked, and the counts it reports match
// what the daemon recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "base/clock.h"
#include "db/sqlite_database.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

TEST(LoadSmoke, TwentyLoginsWithRequestedRefusalsAndNoFailure) {
  test::TempDir dir;
  std::string output;
  ASSERT_EQ(test::RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "init-db", "--demo"}, 30s, &output), 0) << output;
  constexpr int kClients = 4;
  for (int i = 1; i <= kClients; ++i) {
    ASSERT_EQ(test::RunProgram("/bin/sh",
                               {"-c", "printf 'Smoke7\\n' | \"$0\" --dir \"$1\" account add \"$2\"", KORVEXCTL_PATH,
                                dir.path(), "smoke" + std::to_string(i)},
                               30s, &output),
              0)
        << output;
  }
  const int worldPort = test::FreeLoopbackPort();
  const int clientPort = test::FreeLoopbackPort();
  dir.Write("Korvex.ini", "[Main]\nListenAddress=127.0.0.1\nServerPort=" + std::to_string(worldPort) +
                              "\nServerExPort=" + std::to_string(clientPort) +
                              "\n[ZarnJ]\nIP=127.0.0.1\n[log]\ndb=1\n");
  test::ChildProcess daemon(KORVEXD_PATH, {"--dir", dir.path(), "--headless"});
  ASSERT_TRUE(daemon.WaitForOutput("ServerEx ready on port " + std::to_string(clientPort), 20s)) << daemon.Output();

  // Five of the twenty logins carry a wrong password; eight handshakes go first.
  const int rc = test::RunProgram(KORVEX_LOAD_PATH,
                                  {"--port",
                                   std::to_string(clientPort),
                                   "--world-port",
                                   std::to_string(worldPort),
                                   "--clients",
                                   std::to_string(kClients),
                                   "--count",
                                   "20",
                                   "--handshake-count",
                                   "8",
                                   "--seconds",
                                   "120",
                                   "--account-prefix",
                                   "smoke",
                                   "--password",
                                   "Smoke7",
                                   "--wrong-password",
                                   "0.25",
                                   "--pid",
                                   std::to_string(daemon.Pid()),
                                   "--rsa-seconds",
                                   "0.2",
                                   "--timeout-ms",
                                   "20000"},
                                  240s, &output);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("handshake only (Init, RequestGuardAuth): 8 dialogues"), std::string::npos) << output;
  EXPECT_NE(output.find(": 20 dialogues in"), std::string::npos) << output;
  EXPECT_NE(output.find("15 completed, 5 refused as asked, 0 failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("failures by reason"), std::string::npos) << output;
  EXPECT_NE(output.find("daemon peak RSS (MiB)"), std::string::npos) << output;

  // The daemon saw the same: fifteen granted logins recorded, five refusals logged.
  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(30s).has_value()) << daemon.Output();
  int refusals = 0;
  const std::string& log = daemon.Output();
  for (size_t at = log.find(" - password (127.0.1."); at != std::string::npos;
       at = log.find(" - password (127.0.1.", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 5) << log;
  SystemClock clock;
  SqliteDatabase db(dir.File("korvex.db"), clock);
  EXPECT_EQ(db.Select("SELECT * FROM korvex_log", {}).RowCount(), 15u);
}

}  // namespace
}  // namespace korvex
