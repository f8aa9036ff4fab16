// A short, bounded korvex-load run against the real korvexd on a demo
// database: every dialogue ends as asked, and the counts it reports match
// what the daemon recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/sqlite_database.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

// A demo database with `clients` accounts smoke1... (password Smoke7) and
// korvexd serving it headless on free loopback ports.
class SmokeDaemon {
 public:
  // `settings` are in force from the start: korvexctl stores the passwords as they say.
  explicit SmokeDaemon(int clients, const std::string& settings = "") {
    std::string output;
    dir.Write("Korvex.ini", settings);
    ok_ = test::RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "init-db", "--demo"}, 30s, &output) == 0;
    for (int i = 1; ok_ && i <= clients; ++i) {
      ok_ = test::RunProgram("/bin/sh",
                             {"-c", "printf 'Smoke7\\n' | \"$0\" --dir \"$1\" account add \"$2\"", KORVEXCTL_PATH,
                              dir.path(), "smoke" + std::to_string(i)},
                             30s, &output) == 0;
    }
    worldPort = test::FreeLoopbackPort();
    clientPort = test::FreeLoopbackPort();
    dir.Write("Korvex.ini", "[Main]\nListenAddress=127.0.0.1\nServerPort=" + std::to_string(worldPort) +
                                "\nServerExPort=" + std::to_string(clientPort) +
                                "\n[ZarnJ]\nIP=127.0.0.1\n[log]\ndb=1\n" + settings);
    if (!ok_) return;
    daemon = std::make_unique<test::ChildProcess>(KORVEXD_PATH, std::vector<std::string>{"--dir", dir.path(), "--headless"});
    ok_ = daemon->WaitForOutput("ServerEx ready on port " + std::to_string(clientPort), 20s);
  }
  bool Ready() const { return ok_; }
  // korvex-load against it with the given options after the common ones.
  // The daemon's output is read meanwhile: a run of thousands of logins logs
  // more than a pipe holds, and a daemon whose log pipe is full stops.
  int Load(std::vector<std::string> options, std::string& output) const {
    std::vector<std::string> args{"--port",     std::to_string(clientPort), "--world-port", std::to_string(worldPort),
                                  "--password", "Smoke7",                   "--account-prefix", "smoke",
                                  "--pid",      std::to_string(daemon->Pid())};
    args.insert(args.end(), options.begin(), options.end());
    test::ChildProcess load(KORVEX_LOAD_PATH, args);
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    std::optional<int> status;
    while (!(status = load.WaitForExit(50ms)) && std::chrono::steady_clock::now() < deadline) {
      daemon->WaitForOutput("\n(never logged)\n", 50ms);
    }
    if (!status) load.Signal(SIGKILL);
    output = load.Output();
    return status.value_or(-1);
  }
  // Stops the daemon; korvex_log's rows, one per granted login, as "account ip".
  std::vector<std::string> Stop() {
    daemon->Signal(SIGTERM);
    if (!daemon->WaitForExit(30s).has_value()) return {};
    SystemClock clock;
    SqliteDatabase db(dir.File("korvex.db"), clock);
    std::vector<std::string> logins;
    for (ResultSet rows = db.Select("SELECT account, ip FROM korvex_log", {}); !rows.Eof(); rows.Next()) {
      logins.push_back(rows.AsText("account") + " " + rows.AsText("ip"));
    }
    return logins;
  }

  test::TempDir dir;
  int worldPort = 0;
  int clientPort = 0;
  std::unique_ptr<test::ChildProcess> daemon;

 private:
  bool ok_ = false;
};

TEST(LoadSmoke, TwentyLoginsWithRequestedRefusalsAndNoFailure) {
  constexpr int kClients = 4;
  SmokeDaemon d(kClients);
  ASSERT_TRUE(d.Ready()) << (d.daemon ? d.daemon->Output() : "no daemon");
  std::string output;

  // Five of the twenty logins carry a wrong password; eight handshakes go first.
  const int rc = d.Load({"--clients", std::to_string(kClients), "--count", "20", "--handshake-count", "8", "--seconds",
                         "120", "--wrong-password", "0.25", "--rsa-seconds", "0.2", "--timeout-ms", "20000"},
                        output);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("handshake only (Init, RequestGuardAuth): 8 dialogues"), std::string::npos) << output;
  EXPECT_NE(output.find(": 20 dialogues in"), std::string::npos) << output;
  EXPECT_NE(output.find("15 completed, 5 refused as asked, 0 failed"), std::string::npos) << output;
  EXPECT_EQ(output.find("failures by reason"), std::string::npos) << output;
  EXPECT_NE(output.find("daemon peak RSS (MiB)"), std::string::npos) << output;

  // The daemon saw the same: fifteen granted logins recorded, five refusals logged.
  EXPECT_EQ(d.Stop().size(), 15u);
  const std::string& log = d.daemon->Output();
  int refusals = 0;
  for (size_t at = log.find(" - password (127.0.1."); at != std::string::npos;
       at = log.find(" - password (127.0.1.", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 5) << log;
}

// A small wave, twice (no wait, then 20 ms per request): every client its own
// address and account, one dialogue each, and the wave's summary rows.
TEST(LoadSmoke, AWaveOfDistantClientsEndsWithItsSummary) {
  constexpr int kClients = 6;
  SmokeDaemon d(kClients);
  ASSERT_TRUE(d.Ready()) << (d.daemon ? d.daemon->Output() : "no daemon");
  std::string output;
  const int rc = d.Load({"--wave", std::to_string(kClients), "--rtt-ms", "20", "--wave-spread-ms", "100",
                         "--timeout-ms", "20000"},
                        output);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("no wait: 6 dialogues in"), std::string::npos) << output;
  EXPECT_NE(output.find("each request 20 ms away: 6 dialogues in"), std::string::npos) << output;
  EXPECT_EQ(output.find("failures by reason"), std::string::npos) << output;
  for (const char* row : {"wave time, no wait (s)", "wave time, --rtt-ms 20 (s)", "wave failures (both waves)",
                          "daemon peak descriptors (waves)"}) {
    EXPECT_NE(output.find(row), std::string::npos) << row << "\n" << output;
  }
  // Four requests each waited 20 ms first: no dialogue of that wave was quicker.
  const size_t row = output.find("wave dialogue p50 / p99 (ms)");
  ASSERT_NE(row, std::string::npos) << output;
  double p50 = 0;
  EXPECT_EQ(std::sscanf(output.c_str() + row + std::strlen("wave dialogue p50 / p99 (ms)"), " %lf", &p50), 1);
  EXPECT_GE(p50, 80.0) << output;
  // Each client logged in twice, as its own account from its own address.
  std::vector<std::string> logins = d.Stop();
  std::sort(logins.begin(), logins.end());
  std::vector<std::string> expected;
  for (int i = 1; i <= kClients; ++i) {
    const std::string login = "smoke" + std::to_string(i) + " 127.0.1." + std::to_string(i);
    expected.insert(expected.end(), {login, login});
  }
  EXPECT_EQ(logins, expected);
}

// The argon2id run: the hash's own rate, and a few clients' handshakes alone
// and beside the logins of the others, all ending as asked.
TEST(LoadSmoke, Argon2idRunMeasuresTheHashAndHandshakesBesideLogins) {
  constexpr int kClients = 4;
  SmokeDaemon d(kClients, "[password]\nArgon2id=1\nArgon2Memory=7168\nArgon2Passes=1\n");
  ASSERT_TRUE(d.Ready()) << (d.daemon ? d.daemon->Output() : "no daemon");
  std::string output;
  const int rc = d.Load({"--clients", std::to_string(kClients), "--count", "8", "--handshake-count", "4", "--seconds",
                         "120", "--rsa-seconds", "0.2", "--timeout-ms", "20000", "--argon2id", "--argon2-memory",
                         "7168", "--argon2-passes", "1", "--beside-clients", "2", "--beside-seconds", "1"},
                        output);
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

// The lock phase's plumbing, with a command that holds nothing: it runs in the
// middle for its own length, the handshakes around it are counted, and one
// that outlives the phase is killed with it.
TEST(LoadSmoke, LockPhaseTimesItsCommandAndKillsOneThatOutlivesIt) {
  constexpr int kClients = 3;
  SmokeDaemon d(kClients);
  ASSERT_TRUE(d.Ready()) << (d.daemon ? d.daemon->Output() : "no daemon");
  // A few milliseconds before each request, as from a player nearby: the one
  // login client logs the same account in again and again, and its last
  // connection must have closed at the daemon before its next login asks
  // (else that login is "in use", rightly).
  const std::vector<std::string> common{"--clients",    std::to_string(kClients), "--beside-clients", "2",
                                        "--lock-after", "2",                      "--rsa-seconds",    "0.1",
                                        "--rtt-ms",     "5"};
  const auto run = [&](const std::string& command, const std::string& seconds, std::string& output) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--lock-command", command, "--lock-phase-seconds", seconds});
    return d.Load(args, output);
  };
  std::string output;
  EXPECT_EQ(run("sleep 1", "4", output), 0) << output;
  const size_t row = output.find("lock command: ran for (s), exit status");
  ASSERT_NE(row, std::string::npos) << output;
  double ranFor = 0;
  int status = -1;
  ASSERT_EQ(std::sscanf(output.c_str() + row + std::strlen("lock command: ran for (s), exit status"), " %lf, %d",
                        &ranFor, &status),
            2)
      << output;
  EXPECT_GE(ranFor, 1.0);
  EXPECT_LT(ranFor, 1.9);
  EXPECT_EQ(status, 0);
  for (const char* text : {"handshake-only dialogues/s during the lock", "handshakes during the lock : before",
                           "logins/s before / during / after the lock", "failures: none"}) {
    EXPECT_NE(output.find(text), std::string::npos) << text << '\n' << output;
  }
  EXPECT_EQ(output.find("failures by reason"), std::string::npos) << output;
  EXPECT_EQ(output.find(" 0 completed"), std::string::npos) << "both kinds completed dialogues\n" << output;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("sleep 60", "3", output), 1) << output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the command was not waited out";
  EXPECT_NE(output.find(", killed"), std::string::npos) << output;
}

}  // namespace
}  // namespace korvex
