// What `make run` gives a newcomer, done as the README shows it: a demo
// database with an account whose drawn password is printed and kept
// owner-only, the simulated world server started before the daemon, and
// `korvexctl probe` logging in and being granted play on that world. The
// settings are a new site's (argon2id, the limiters) and the list files are
// there, so the first start reports no missing file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

TEST(FirstRun, TheDemoAccountIsGrantedPlayOnTheSimulatedWorld) {
  test::TempDir dir;
  std::string created;
  ASSERT_EQ(test::RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "init-db", "--demo"}, 30s, &created), 0) << created;
  std::smatch printed;
  ASSERT_TRUE(std::regex_search(created, printed, std::regex("the account demo, password ([A-Za-z0-9]{12}) ")))
      << created;
  EXPECT_EQ(dir.Read("demo-password"), printed[1].str() + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("demo-password").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second demo database draws another password.
  test::TempDir other;
  std::string again;
  ASSERT_EQ(test::RunProgram(KORVEXCTL_PATH, {"--dir", other.path(), "init-db", "--demo"}, 30s, &again), 0) << again;
  EXPECT_NE(other.Read("demo-password"), dir.Read("demo-password"));

  const int worldPort = test::FreeLoopbackPort();
  const int clientPort = test::FreeLoopbackPort();
  // The ports first: of a key written twice, the first counts.
  dir.Write("Korvex.ini", "[Main]\nListenAddress=127.0.0.1\nServerPort=" + std::to_string(worldPort) +
                              "\nServerExPort=" + std::to_string(clientPort) + "\n" + dir.Read("Korvex.ini"));
  // The world server first, as make run starts it: it waits for the daemon.
  ChildProcess world(KORVEX_WORLD_SIM_PATH, {"--dir", dir.path()});
  ASSERT_TRUE(world.WaitForOutput("waiting for the daemon's world-server port", 10s)) << world.Output();
  ChildProcess daemon(KORVEXD_PATH, {"--dir", dir.path(), "--headless"});
  ASSERT_TRUE(daemon.WaitForOutput("ServerEx ready on port " + std::to_string(clientPort), 30s)) << daemon.Output();
  ASSERT_TRUE(world.WaitForOutput("the daemon greeted the world server", 30s)) << world.Output();
  EXPECT_NE(daemon.Output().find("Passwords: argon2id at 19456 KiB and 2 passes"), std::string::npos)
      << daemon.Output();
  EXPECT_EQ(daemon.Output().find("File not found"), std::string::npos) << daemon.Output();

  std::string probe;
  EXPECT_EQ(test::RunProgram(
                KORVEXCTL_PATH,
                {"--dir", dir.path(), "probe", "--play", "1", "--password-file", dir.File("demo-password"), "demo"},
                30s, &probe),
            0)
      << probe << daemon.Output();
  EXPECT_NE(probe.find("Login: accepted"), std::string::npos) << probe;
  EXPECT_NE(probe.find("world 1  127.0.0.1:7777  up"), std::string::npos) << probe;
  EXPECT_NE(probe.find("Play: granted on world 1"), std::string::npos) << probe;
  EXPECT_TRUE(world.WaitForOutput("play request for account demo (uid 1): granted", 10s)) << world.Output();

  // The daemon gone, the world server waits for the next one; told to stop, it stops.
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(30s), std::optional<int>(0)) << daemon.Output();
  EXPECT_NE(daemon.Output().find("] Stopping on SIGTERM: the operator's close\n"), std::string::npos)
      << daemon.Output();
  EXPECT_TRUE(world.WaitForOutput("the daemon closed the link; connecting again", 10s)) << world.Output();
  world.Signal(SIGTERM);
  EXPECT_EQ(world.WaitForExit(10s), std::optional<int>(0)) << world.Output();
}

}  // namespace
}  // namespace korvex
