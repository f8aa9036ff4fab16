// A whole login against the real korvexd: a program directory made with
// korvexctl, an emulator-dialect world server played by the simulator, and a
// game client played by the test client, down to the world server's key
// confirmation and the rows the login leaves in the database.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/settings.h"
#include "daemon_dir.h"
#include "db/sqlite_database.h"
#include "zarn_world.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Each test gets a fresh program directory, a running daemon and world 1 authorised by the
// simulated world server.
class LoginE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing database tool skips the test; any later step in SetUp fails it.
    if (!program.Ctl({"init-db"})) GTEST_SKIP() << "korvexctl cannot create a database: " << program.CtlOutput();
    ASSERT_TRUE(program.Ctl({"world", "add", "1", "Sim", "127.0.0.1"})) << program.CtlOutput();
    ASSERT_TRUE(program.AddAccount("alice", "Wonder1")) << program.CtlOutput();
    // `[log] db=1` is set because the tests read the korvex_log rows.
    ASSERT_TRUE(program.Start("[ZarnJ]\nIP=127.0.0.1\n[log]\ndb=1\n")) << program.Daemon().Output();
    // These are shortcuts into `program`, and they stay valid for as long as the fixture lives.
    daemon = &program.Daemon();
    dir = &program.Dir();
    clientPort = program.ClientPort();
    world = std::make_unique<test::ZarnWorld>(program.WorldPort(), kDefaultZarnInitialKey);
    // The world must be authorised as world 1 before the list can show it up or a play key can be
    // confirmed.
    ASSERT_TRUE(world->Authorise(1)) << daemon->Output();
  }

  client::LoginClient NewClient() { return program.NewClient(); }

  test::DaemonDir program;
  SystemClock clock;
  ChildProcess* daemon = nullptr;
  const test::TempDir* dir = nullptr;
  int clientPort = 0;
  std::unique_ptr<test::ZarnWorld> world;
};

TEST_F(LoginE2E, FullLoginIsGrantedConfirmedByTheWorldAndRecorded) {
  client::LoginClient c = NewClient();
  c.Handshake();
  // Logging in as "Alice" while the log line, the database row and the key confirmation all use
  // "alice" shows that the name check ignores case.
  const client::LoginAnswer login = c.Login("Alice", "Wonder1");
  ASSERT_TRUE(login.ok) << daemon->Output();
  const client::ServerList list = c.RequestServerList(login.ok->uid, login.ok->sessionId);
  ASSERT_EQ(list.worlds.size(), 1u);
  EXPECT_EQ(list.worlds[0].id, 1);
  EXPECT_TRUE(list.worlds[0].up);
  EXPECT_EQ(list.worlds[0].address, "127.0.0.1");
  const client::PlayAnswer play = c.RequestPlay(login.ok->uid, login.ok->sessionId, 1);
  ASSERT_TRUE(play.ok);
  EXPECT_EQ(play.ok->uid, login.ok->uid);
  // After the play grant the daemon closes the connection itself, within 10 s.
  EXPECT_TRUE(c.Connection().WaitForClose(10s)) << "the finished session is closed by the idle rule";

  // The client goes to the world server, which has the key confirmed; a
  // wrong key is not.
  EXPECT_EQ(world->ConfirmKey("alice", play.ok->playKey, play.ok->uid, login.ok->sessionId), std::optional<bool>(true));
  // Flipping the lowest bit of the key must make the world server's check fail.
  EXPECT_EQ(world->ConfirmKey("alice", play.ok->playKey ^ 1, play.ok->uid, login.ok->sessionId),
            std::optional<bool>(false));

  EXPECT_TRUE(daemon->WaitForOutput("] alice - success (127.0.0.1)\n", 5s)) << daemon->Output();
  SqliteDatabase db(dir->File("korvex.db"), clock);
  ResultSet row = db.Select("SELECT * FROM user_account WHERE account = 'alice'", {});
  ASSERT_EQ(row.RowCount(), 1u);
  EXPECT_EQ(row.AsInteger("uid"), login.ok->uid);
  EXPECT_EQ(row.AsInteger("last_world"), 1);
  EXPECT_EQ(row.AsText("last_ip"), "127.0.0.1");
  // last_login must no longer hold the default time.
  EXPECT_NE(row.AsText("last_login"), "1900-01-01 00:00:00");
  ResultSet log = db.Select("SELECT * FROM korvex_log", {});
  // The single granted play leaves exactly one korvex_log row.
  ASSERT_EQ(log.RowCount(), 1u);
  EXPECT_EQ(log.AsText("account"), "alice");
}

TEST_F(LoginE2E, RefusedLoginEndsTheTurnAndASecondTryClosesTheConnection) {
  client::LoginClient c = NewClient();
  c.Handshake();
  const client::LoginAnswer login = c.Login("alice", "wrong");
  ASSERT_TRUE(login.fail);
  // Reason 0x03 is the refusal for a wrong account or password, as the probe's message below
  // shows.
  EXPECT_EQ(login.fail->reason, 0x03);
  EXPECT_TRUE(daemon->WaitForOutput("] alice - password (127.0.0.1)\n", 5s)) << daemon->Output();
  // A second login on the same connection, sealed with the same session id and sent raw, gets no
  // answer; the daemon closes the connection instead.
  c.Connection().SendRaw(c.Seal(c.LoginBody("alice", "Wonder1", c.SessionId())));
  EXPECT_TRUE(c.Connection().WaitForClose(10s));
}

TEST_F(LoginE2E, ProbeLogsInAndListsTheWorldsOrReportsTheRefusal) {
  dir->Write("right.pw", "Wonder1\n");
  dir->Write("wrong.pw", "nope\n");
  // Each run appends the password file and the account name to these arguments.
  const std::vector<std::string> base = {"probe", "--port", std::to_string(clientPort), "--password-file"};
  std::string output;
  auto args = base;
  args.insert(args.end(), {dir->File("right.pw"), "alice"});
  EXPECT_EQ(test::RunProgram(KORVEXCTL_PATH, args, 30s, &output), 0) << output;
  EXPECT_NE(output.find("Login: accepted"), std::string::npos) << output;
  EXPECT_NE(output.find("world 1  127.0.0.1:7777  up"), std::string::npos) << output;
  EXPECT_EQ(output.find("Wonder1"), std::string::npos) << "the password never reaches the output";

  // No password at all (standard input at its end, an empty file): nothing is
  // sent, so the daemon logs no failed login.
  dir->Write("empty.pw", "\n");
  // In both commands $0 is korvexctl, $1 the directory and $2 the client port; the first has
  // standard input at its end, and the second reads a file holding only a newline.
  for (const char* command : {"\"$0\" --dir \"$1\" probe --port \"$2\" alice </dev/null",
                                     "\"$0\" --dir \"$1\" probe --port \"$2\" --password-file \"$1/empty.pw\" alice"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(test::RunProgram("/bin/sh", {"-c", command, KORVEXCTL_PATH, dir->path(), std::to_string(clientPort)}, 30s,
                               &output),
              1)
        << output;
    EXPECT_NE(output.find("probe: no password given; nothing was sent"), std::string::npos) << output;
  }

  args = base;
  args.insert(args.end(), {dir->File("wrong.pw"), "alice"});
  // The probe's exit codes: 0 accepted, 1 no password, 2 refused.
  EXPECT_EQ(test::RunProgram(KORVEXCTL_PATH, args, 30s, &output), 2) << output;
  EXPECT_NE(output.find("Login: refused, reason 0x03 (wrong account or password)"), std::string::npos) << output;
  EXPECT_TRUE(daemon->WaitForOutput("] alice - password (127.0.0.1)\n", 5s)) << daemon->Output();
  const std::string log = daemon->Output();
  size_t failed = 0;
  // Each search starts one past the previous hit, so every line counts once.
  for (size_t at = log.find("] alice - password ("); at != std::string::npos; at = log.find("] alice - password (", at + 1)) {
    ++failed;
  }
  // Only the wrong-password run reached the daemon; the two runs without a password added no
  // failure line.
  EXPECT_EQ(failed, 1u) << "only the wrong password reached the daemon\n" << log;
}

}  // namespace
}  // namespace korvex
