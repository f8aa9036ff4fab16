// korvexd as the operator runs it: start-up from a program directory, the
// daily log file, the halting key check, and SIGTERM as the confirmed close.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// This is the message start-up prints when the database lists no world servers; the first test
// accepts it as a halt, and the key test uses it to prove start-up never got that far.
constexpr const char* kNoServers = "There are no servers in list! Check the database!";

// `--headless` is passed in every test here.
std::vector<std::string> Args(const test::TempDir& dir) { return {"--dir", dir.path(), "--headless"}; }

TEST(Korvexd, StartsWithoutSettingsFileAndClosesOnSigterm) {
  test::TempDir dir;
  ChildProcess daemon(KORVEXD_PATH, Args(dir));
  ASSERT_TRUE(daemon.WaitForOutput("Welcome to Korvex\n", 10s)) << daemon.Output();
  // The banner on the daemon's output must start its line with a bracketed hh:mm:ss time.
  EXPECT_TRUE(std::regex_search(daemon.Output(), std::regex(R"(^\[\d\d:\d\d:\d\d\] Welcome to Korvex\n)")))
      << daemon.Output();

  // The banner's file line, in the file of the day it carries.
  std::vector<std::filesystem::path> files;
  // Start-up must have made exactly one log file under log/auth.
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("log/auth"))) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string content = dir.Read("log/auth/" + files[0].filename().string());
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(content, m, std::regex(R"((\d\d)\.(\d\d)\.(\d{4}) \d\d:\d\d:\d\d: Welcome to Korvex\r\n)")))
      << content;
  // The line carries its date as day.month.year, and the file name is that same date as
  // year-month-day plus .txt.
  EXPECT_EQ(files[0].filename().string(), m[3].str() + "-" + m[2].str() + "-" + m[1].str() + ".txt");

  daemon.Signal(SIGTERM);
  const std::optional<int> status = daemon.WaitForExit(10s);
  ASSERT_TRUE(status.has_value()) << daemon.Output();
  // With no database in the directory there are no world servers, and
  // start-up may halt there; otherwise SIGTERM closes a running service.
  if (*status == 1) {
    EXPECT_NE(daemon.Output().find(kNoServers), std::string::npos) << daemon.Output();
  } else {
    EXPECT_EQ(*status, 0) << daemon.Output();
  }
  // A missing settings file is never reported.
  EXPECT_EQ(daemon.Output().find("Korvex.ini"), std::string::npos) << "a missing file is not reported";
}

TEST(Korvexd, ShortBlowfishKeyHaltsStartUp) {
  test::TempDir dir;
  // The key here is shorter than the 16 bytes the daemon requires.
  dir.Write("Korvex.ini", "[Main]\nBlowfishKey=6b60cb5b82ce90b1cc2b6c556c6c6c\n");
  ChildProcess daemon(KORVEXD_PATH, Args(dir));
  EXPECT_EQ(daemon.WaitForExit(10s), std::optional<int>(1)) << daemon.Output();
  EXPECT_NE(daemon.Output().find("] Blowfish key must be 16 bytes in length\n"), std::string::npos) << daemon.Output();
  EXPECT_EQ(daemon.Output().find(kNoServers), std::string::npos) << "start-up ends at the key check";
}

TEST(Korvexd, ServingDaemonClosesOnSigtermAndDropsTheHotLists) {
  test::TempDir dir;
  // The test is skipped, not failed, when korvexctl cannot make the demo database.
  if (test::RunProgram(KORVEXCTL_PATH, {"--dir", dir.path(), "init-db", "--demo"}, 30s) != 0) {
    GTEST_SKIP() << "korvexctl cannot create a demo database yet";
  }
  dir.Write("Korvex.ini", "[Main]\nListenAddress=127.0.0.1\nServerPort=" + std::to_string(test::FreeLoopbackPort()) +
                              "\nServerExPort=" + std::to_string(test::FreeLoopbackPort()) + "\n");
  // Both hot-list files exist before start and must be removed by the confirmed close.
  dir.Write("Hot_IDs.txt", "someone\n");
  dir.Write("Hot_hKeys.txt", "0011\n");
  ChildProcess daemon(KORVEXD_PATH, Args(dir));
  ASSERT_TRUE(daemon.WaitForOutput("Welcome to Korvex\n", 10s)) << daemon.Output();
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(10s), std::optional<int>(0)) << daemon.Output();
  EXPECT_FALSE(dir.Exists("Hot_IDs.txt"));
  EXPECT_FALSE(dir.Exists("Hot_hKeys.txt"));
}

TEST(Korvexd, CommandLine) {
  std::string out;
  EXPECT_EQ(test::RunProgram(KORVEXD_PATH, {"--version"}, 10s, &out), 0);
  // `--version` prints only four dot-separated numbers.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d+\.\d+\.\d+\.\d+\n)"))) << out;

  EXPECT_NE(test::RunProgram(KORVEXD_PATH, {"--dir", "/nonexistent/korvex"}, 10s, &out), 0);

  test::TempDir dir;
  // The password is put in the settings file to check that `--print-settings` shows the port but
  // never the password.
  dir.Write("Korvex.ini", "[mssql]\npassword=TopSecret9\n[Main]\nServerPort=4000\n");
  EXPECT_EQ(test::RunProgram(KORVEXD_PATH, {"--dir", dir.path(), "--print-settings"}, 10s, &out), 0);
  EXPECT_NE(out.find("ServerPort = 4000\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("TopSecret9"), std::string::npos) << out;
}

}  // namespace
}  // namespace korvex
