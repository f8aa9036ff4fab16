// korvexd on SQLite while another connection holds the database's write lock:
// a client owed its play answer is refused within [adv] ReplyWait, whatever the
// writer does, and a login after the lock plays on the world; a stop with
// writes the database will not take ends within [adv] StopWait and names what
// it could not write.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/random.h"
#include "daemon_dir.h"
#include "db/sqlite_database.h"
#include "emulated_world.h"
#include "world/link_messages.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kReplyWait = 2;  // seconds, below the SQLite busy time-out (5 s) a stuck write waits out
constexpr int kStopWait = 6;

class HeldReplyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program.Ctl({"init-db"})) GTEST_SKIP() << "korvexctl cannot create a database: " << program.CtlOutput();
    ASSERT_TRUE(program.Ctl({"world", "add", "1", "Emulated", "127.0.0.1"})) << program.CtlOutput();
    for (const char* account : {"alice", "bob"}) ASSERT_TRUE(program.AddAccount(account, kPassword));
    ASSERT_TRUE(program.Start("[ZarnJ]\nIP=127.0.0.1\n[adv]\nReplyWait=" + std::to_string(kReplyWait) +
                              "\nStopWait=" + std::to_string(kStopWait) + "\n"))
        << program.Failure();
    world = test::ConnectEmulatedWorld(program.WorldPort(), 1, random, 10000);
    ASSERT_TRUE(world) << program.Daemon().Output();
  }

  // Another connection takes the database's write lock (readers go on).
  void LockWrites() {
    locker = std::make_unique<SqliteDatabase>(program.Dir().File("korvex.db"), clock);
    locker->Begin();
  }

  // Logged in and at the world list, then asks to play on world 1.
  client::PlayAnswer Play(client::LoginClient& c, const std::string& account, client::LoginOk& granted) {
    c.Handshake();
    const client::LoginAnswer login = c.Login(account, kPassword);
    EXPECT_TRUE(login.ok) << program.Daemon().Output();
    if (!login.ok) return {};
    granted = *login.ok;
    c.RequestServerList(granted.uid, granted.sessionId);
    return c.RequestPlay(granted.uid, granted.sessionId, 1);
  }

  int64_t LastWorld(const std::string& account) {
    SqliteDatabase reader(program.Dir().File("korvex.db"), clock);
    return reader.Select("SELECT last_world FROM user_account WHERE account = ?", {account}).AsInteger("last_world");
  }

  static constexpr const char* kPassword = "Wonder1";
  test::DaemonDir program;
  SystemClock clock;
  SeededRandom random{2929};
  std::unique_ptr<WorldSimConnection> world;
  std::unique_ptr<SqliteDatabase> locker;
};

// The lock holds the login's record for ReplyWait + 6 s: the client gets
// PlayFail within ReplyWait + 1 s (not when the write gives up), its record
// is not there, and once the lock is gone the next login plays on the world.
TEST_F(HeldReplyE2E, APlayRequestHeldByALockedDatabaseIsRefusedInTime) {
  LockWrites();
  std::thread unlock([this] {
    std::this_thread::sleep_for(std::chrono::seconds(kReplyWait + 6));
    locker->Rollback();
  });
  client::LoginClient alice = program.NewClient(15s);
  client::LoginOk aliceLogin{};
  const Steady::time_point asked = Steady::now();
  const client::PlayAnswer refused = Play(alice, "alice", aliceLogin);
  const auto waited = Steady::now() - asked;
  EXPECT_FALSE(refused.ok) << "a PlayOk whose record is not committed";
  ASSERT_TRUE(refused.fail) << program.Daemon().Output();
  EXPECT_EQ(refused.fail->reason, 0x01);
  EXPECT_LT(waited, std::chrono::seconds(kReplyWait + 1));
  unlock.join();

  client::LoginClient bob = program.NewClient();
  client::LoginOk bobLogin{};
  const client::PlayAnswer granted = Play(bob, "bob", bobLogin);
  ASSERT_TRUE(granted.ok) << program.Daemon().Output();
  EXPECT_EQ(LastWorld("bob"), 1);
  EXPECT_EQ(LastWorld("alice"), 0) << "the refused login's record never went in";
  const size_t answered = world->Protocol().KeyAnswers().size();
  world->Send(ZarnPlayerAuthRequest("bob", static_cast<int32_t>(granted.ok->playKey),
                                    static_cast<int32_t>(bobLogin.uid), static_cast<int32_t>(bobLogin.sessionId)));
  ASSERT_TRUE(world->PumpUntil([answered](const WorldSimProtocol& p) { return p.KeyAnswers().size() > answered; },
                               10000));
  EXPECT_EQ(world->Protocol().KeyAnswers().back(), std::make_pair(std::string("bob"), true));
}

// The world's logout reports queue writes the locked database will not take
// (each would wait out the busy time-out, one after another): a stop still
// ends within StopWait, and its last line names the writes it gave up.
TEST_F(HeldReplyE2E, AStopWithADatabaseThatDoesNotAnswerEndsWithinItsBound) {
  LockWrites();
  for (int i = 0; i < 6; ++i) world->Send(ZarnPlayerLogout("player" + std::to_string(i)));
  std::this_thread::sleep_for(2000ms);  // the reports reach the daemon and queue their writes
  const Steady::time_point stopped = Steady::now();
  program.Daemon().Signal(SIGTERM);
  const std::optional<int> status = program.Daemon().WaitForExit(std::chrono::seconds(kStopWait + 3));
  const auto took = Steady::now() - stopped;
  ASSERT_TRUE(status) << "still running after " << kStopWait + 3 << " s:\n" << program.Daemon().Output();
  EXPECT_LT(took, std::chrono::seconds(kStopWait + 1));
  const std::string& out = program.Daemon().Output();
  EXPECT_NE(out.find("Database writer stopped: no time left after 6 s, "), std::string::npos) << out;
  EXPECT_NE(out.find("UPD_LogoutAccount"), std::string::npos) << out;
  locker->Rollback();
}

}  // namespace
}  // namespace korvex
