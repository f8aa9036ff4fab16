// The argon2id migration on PostgreSQL and MariaDB: the write that stores the new form
// goes through the writer thread, and the login's reply waits for its commit.
#include <gtest/gtest.h>

#include <string>

#include "crypto/argon2id.h"
#include "crypto/password.h"
#include "postgres_daemon.h"

namespace korvex {
namespace {

class Argon2idPostgresE2E : public test::PostgresDaemon, public ::testing::WithParamInterface<test::ServerKind> {
 protected:
  void SetUp() override { serverKind = GetParam(); }
  ResultSet Row(const std::string& account) {
    return checker->Select("SELECT password, md5password, pwhash FROM user_auth WHERE account = ?", {account});
  }
};

TEST_P(Argon2idPostgresE2E, ARightLoginStoresTheArgon2idFormBeforeItsAnswer) {
  StartDaemon("[password]\nArgon2id=1\nArgon2Memory=7168\nArgon2Passes=1\n");  // accounts made with the legacy form
  if (IsSkipped() || HasFatalFailure()) return;
  const Bytes password = ToBytes(kPassword);
  ASSERT_EQ(Row("alice").AsBytes("password"), EncryptPassword(password, PasswordScheme::Legacy));

  client::LoginClient wrong = program.NewClient();
  wrong.Handshake();
  EXPECT_TRUE(wrong.Login("alice", "wrong").fail);
  EXPECT_EQ(Row("alice").AsText("pwhash"), "");

  ASSERT_TRUE(LoginPasses("alice")) << program.Daemon().Output();
  // Answered only once committed: the row holds the new form at once.
  const ResultSet row = Row("alice");
  const std::string stored = row.AsText("pwhash");
  EXPECT_EQ(stored.rfind("$argon2id$v=19$m=7168,t=1,p=1$", 0), 0u) << stored;
  EXPECT_EQ(VerifyArgon2id(stored, password).outcome, Argon2Verdict::Match);
  EXPECT_EQ(row.AsBytes("password"), (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(Play("alice")) << "the next login, against the argon2id form alone";
  EXPECT_EQ(Row("alice").AsText("pwhash"), stored);

  ASSERT_TRUE(program.Ctl({"account", "list"})) << program.CtlOutput();
  EXPECT_NE(program.CtlOutput().find("password form\taccounts\nargon2id\t1\nlegacy\t2\n"), std::string::npos)
      << program.CtlOutput();
}

INSTANTIATE_TEST_SUITE_P(Servers, Argon2idPostgresE2E, test::kEveryServer, test::ServerName);

}  // namespace
}  // namespace korvex
