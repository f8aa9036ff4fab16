// The argon2id password form against the real programs: an account made with
// the legacy form logs in through korvexctl probe on a daemon with the setting
// on, and its row then holds argon2id alone; a database without the column
// stops the daemon at start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>

#include "base/clock.h"
#include "crypto/argon2id.h"
#include "crypto/password.h"
#include "daemon_dir.h"
#include "db/sqlite_database.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

struct Argon2idE2E : ::testing::Test {
  ResultSet Row() {
    SqliteDatabase db(program.Dir().File("korvex.db"), clock);
    return db.Select("SELECT password, md5password, pwhash FROM user_auth WHERE account = 'alice'", {});
  }
  // korvexctl probe as alice with `password`; its exit status, its output in `output`.
  int Probe(const std::string& password, std::string& output) {
    program.Dir().Write("probe.pw", password + "\n");
    return test::RunProgram(KORVEXCTL_PATH,
                            {"--dir", program.Dir().path(), "probe", "--port", std::to_string(program.ClientPort()),
                             "--password-file", program.Dir().File("probe.pw"), "alice"},
                            30s, &output);
  }

  test::DaemonDir program;
  SystemClock clock;
};

TEST_F(Argon2idE2E, ALegacyAccountLogsInThroughTheProbeAndIsStoredAsArgon2id) {
  ASSERT_TRUE(program.StartWithOneWorld("")) << program.Failure();  // korvexctl writes the legacy form
  const Bytes password = ToBytes(test::DaemonDir::kPassword);
  ASSERT_EQ(Row().AsBytes("password"), EncryptPassword(password, PasswordScheme::Legacy));
  ASSERT_EQ(Row().AsText("pwhash"), "");
  program.Daemon().Signal(SIGTERM);
  ASSERT_EQ(program.Daemon().WaitForExit(10s), std::optional<int>(0));

  // The same directory, the setting on at its default cost.
  ASSERT_TRUE(program.Start("[password]\nArgon2id=1\n")) << program.Failure();
  EXPECT_TRUE(program.Daemon().WaitForOutput("Passwords: argon2id at 19456 KiB and 2 passes", 5s));

  std::string output;
  EXPECT_EQ(Probe("wrong", output), 2) << output;
  EXPECT_EQ(Row().AsText("pwhash"), "") << "a refused login stores nothing";
  ASSERT_EQ(Probe(test::DaemonDir::kPassword, output), 0) << output << program.Daemon().Output();
  EXPECT_NE(output.find("Login: accepted"), std::string::npos) << output;

  const ResultSet row = Row();
  const std::string stored = row.AsText("pwhash");
  EXPECT_EQ(stored.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << stored;
  EXPECT_EQ(VerifyArgon2id(stored, password).outcome, Argon2Verdict::Match);
  EXPECT_EQ(row.AsBytes("password"), (Bytes{0, 0, 0, 0})) << "the legacy form is gone";
  EXPECT_EQ(row.AsText("md5password"), "");

  // From now on the argon2id form decides, and the hash never reaches the log.
  EXPECT_EQ(Probe(test::DaemonDir::kPassword, output), 0) << output;
  EXPECT_EQ(Probe("wrong", output), 2) << output;
  EXPECT_EQ(Row().AsText("pwhash"), stored);
  EXPECT_EQ(program.Daemon().Output().find("$argon2id$"), std::string::npos) << program.Daemon().Output();

  // The operator watches the forms: the daemon counted at start-up, korvexctl counts now.
  ASSERT_TRUE(program.Ctl({"ctl", "stats"})) << program.CtlOutput();
  const std::string& stats = program.CtlOutput();
  const size_t family = stats.find("(korvex_password_forms)\n");
  ASSERT_NE(family, std::string::npos) << stats;
  std::smatch legacy;
  const std::string rest = stats.substr(family);
  ASSERT_TRUE(std::regex_search(rest, legacy, std::regex("form=\"legacy\" +([0-9]+)\n"))) << stats;
  EXPECT_EQ(legacy[1], "1") << stats;
  ASSERT_TRUE(program.Ctl({"account", "list"})) << program.CtlOutput();
  EXPECT_NE(program.CtlOutput().find("password form\taccounts\nargon2id\t1\n"), std::string::npos)
      << program.CtlOutput();
}

TEST_F(Argon2idE2E, StartUpHaltsWhenTheDatabaseHasNoColumnForIt) {
  ASSERT_TRUE(program.Ctl({"init-db"})) << program.CtlOutput();
  ASSERT_TRUE(program.Ctl({"world", "add", "1", "Sim", "127.0.0.1"})) << program.CtlOutput();
  {
    SqliteDatabase db(program.Dir().File("korvex.db"), clock);
    db.Execute("ALTER TABLE user_auth DROP COLUMN pwhash", {});
  }
  EXPECT_FALSE(program.Start("[password]\nArgon2id=1\n"));
  EXPECT_EQ(program.Daemon().WaitForExit(10s), std::optional<int>(1));
  EXPECT_NE(program.Daemon().Output().find("Setting [password] Argon2id is on, but the database has no column "
                                           "user_auth.pwhash: add it with korvexctl upgrade-db"),
            std::string::npos)
      << program.Daemon().Output();

  ASSERT_TRUE(program.Ctl({"upgrade-db"})) << program.CtlOutput();
  EXPECT_TRUE(program.Start("[password]\nArgon2id=1\n")) << program.Failure();
}

}  // namespace
}  // namespace korvex
