// A short, bounded korvex-load run against the real korvexd on a demo
// database: every dialogue ends as asked, and the counts it reports match
// what the daemon recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/sqlite_database.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 4;

// A demo database with accounts smoke1..smoke4 (their passwords stored as
// `settings` say) and korvexd on it.
struct LoadSmoke : ::testing::Test {
  void Start(const std::string& settings) {
    dir.Write("Korvex.ini", settings);
    ASSERT_EQ(test::RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "init-db", "--demo"}, 30s, &output), 0) << output;
    for (int i = 1; i <= kClients; ++i) {
      ASSERT_EQ(test::RunProgram("/bin/sh",
                                 {"-c", "printf 'Smoke7\\n' | \"$0\" --dir \"$1\" account add \"$2\"", KORVEXCTL_PATH,
                                  dir.path(), "smoke" + std::to_string(i)},
                                 30s, &output),
                0)
          << output;
    }
    worldPort = test::FreeLoopbackPort();
    clientPort = test::FreeLoopbackPort();
    dir.Write("Korvex.ini", "[Main]\nListenAddress=127.0.0.1\nServerPort=" + std::to_string(worldPort) +
                                "\nServerExPort=" + std::to_string(clientPort) +
                                "\n[ZarnJ]\nIP=127.0.0.1\n[log]\ndb=1\n" + settings);
    daemon =
        std::make_unique<test::ChildProcess>(KORVEXD_PATH, std::vector<std::string>{"--dir", dir.path(), "--headless"});
    ASSERT_TRUE(daemon->WaitForOutput("ServerEx ready on port " + std::to_string(clientPort), 20s)) << daemon->Output();
  }
  // korvex-load against it with the options every run takes and `more`.
  int Load(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--port",
                                     std::to_string(clientPort),
                                     "--world-port",
                                     std::to_string(worldPort),
                                     "--clients",
                                     std::to_string(kClients),
                                     "--seconds",
                                     "120",
                                     "--account-prefix",
                                     "smoke",
                                     "--password",
                                     "Smoke7",
                                     "--pid",
                                     std::to_string(daemon->Pid()),
                                     "--rsa-seconds",
                                     "0.2",
                                     "--timeout-ms",
                                     "20000"};
    args.insert(args.end(), more.begin(), more.end());
    return test::RunProgram(KORVEX_LOAD_PATH, args, 240s, &output);
  }

  test::TempDir dir;
  std::string output;
  int worldPort = 0;
  int clientPort = 0;
  std::unique_ptr<test::ChildProcess> daemon;
};

TEST_F(LoadSmoke, TwentyLoginsWithRequestedRefusalsAndNoFailure) {
  Start("");
  if (HasFatalFailure()) return;
  // Five of the twenty logins carry a wrong password; eight handshakes go first.
  const int rc = Load({"--count", "20", "--handshake-count", "8", "--wrong-password", "0.25"});
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("handshake only (Init, RequestGuardAuth): 8 dialogues"), std::string::npos) << output;
  EXPECT_NE(output.find(": 20 dialogues in"), std::string::npos) << output;
  EXPECT_NE(output.find("15 completed, 5 refused as asked, 0 failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("failures by reason"), std::string::npos) << output;
  EXPECT_NE(output.find("daemon peak RSS (MiB)"), std::string::npos) << output;

  // The daemon saw the same: fifteen granted logins recorded, five refusals logged.
  daemon->Signal(SIGTERM);
  ASSERT_TRUE(daemon->WaitForExit(30s).has_value()) << daemon->Output();
  int refusals = 0;
  const std::string& log = daemon->Output();
  for (size_t at = log.find(" - password (127.0.1."); at != std::string::npos;
       at = log.find(" - password (127.0.1.", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 5) << log;
  SystemClock clock;
  SqliteDatabase db(dir.File("korvex.db"), clock);
  EXPECT_EQ(db.Select("SELECT * FROM korvex_log", {}).RowCount(), 15u);
}

// The argon2id run: the hash's own rate, and a few clients' handshakes alone
// and beside the logins of the others, all ending as asked.
TEST_F(LoadSmoke, Argon2idRunMeasuresTheHashAndHandshakesBesideLogins) {
  Start("[password]\nArgon2id=1\nArgon2Memory=7168\nArgon2Passes=1\n");
  if (HasFatalFailure()) return;
  const int rc = Load({"--count", "8", "--handshake-count", "4", "--argon2id", "--argon2-memory", "7168",
                       "--argon2-passes", "1", "--beside-clients", "2", "--beside-seconds", "1"});
  EXPECT_EQ(rc, 0) << output;
  for (const char* text :
       {"handshake only, 2 clients alone: ", "handshake only, the same 2 clients beside the logins: ",
        "full dialogue, 2 clients beside them: ", "argon2id hashes/s (one core)", "handshakes beside logins : alone",
        "failures: none"}) {
    EXPECT_NE(output.find(text), std::string::npos) << text << '\n' << output;
  }
  EXPECT_EQ(output.find("failures by reason"), std::string::npos) << output;
  EXPECT_EQ(output.find(" 0 completed"), std::string::npos) << "every phase completed dialogues\n" << output;
}

}  // namespace
}  // namespace korvex
