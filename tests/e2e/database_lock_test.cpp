// korvexd on PostgreSQL or MariaDB while an operator's session holds locks on the
// account tables: a login that needs them waits on a worker, not on the
// thread that serves every socket. Other clients, the world servers and the
// timer tick go on meanwhile; the waiting login gets an answer; a reply held
// for a commit waits for that commit instead of being dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "notify_socket.h"
#include "postgres_daemon.h"
#include "world/link_messages.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class DatabaseLockE2E : public test::PostgresDaemon, public ::testing::WithParamInterface<test::ServerKind> {
 protected:
  void SetUp() override { serverKind = GetParam(); }

  // Runs `hold` in a session of its own inside a transaction, keeps the
  // transaction open for `forHow` and rolls it back (the session's end
  // frees any table lock). Ready once the locks are taken.
  std::future<void> HoldLocks(std::function<void(Database&)> hold, std::chrono::milliseconds forHow) {
    std::promise<void> taken;
    std::future<void> ready = taken.get_future();
    holder = std::thread([this, hold, forHow, taken = std::move(taken)]() mutable {
      std::unique_ptr<Database> session = NewSession();
      session->Begin();
      hold(*session);
      taken.set_value();
      std::this_thread::sleep_for(forHow);
      session->Rollback();
      session->Close();
    });
    return ready;
  }
  void TearDown() override {
    if (holder.joinable()) holder.join();
  }

  std::thread holder;
};

// The whole account table locked for 6 s while one login waits on it.
TEST_P(DatabaseLockE2E, ALockedTableHoldsUpOnlyTheLoginThatNeedsIt) {
  test::FakeNotifySocket manager(program.Dir().File("notify.sock"));
  ASSERT_TRUE(manager.Bound());
  ::setenv("NOTIFY_SOCKET", program.Dir().File("notify.sock").c_str(), 1);
  ::setenv("WATCHDOG_USEC", "60000000", 1);
  StartDaemon("");
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());

  // The ticks come every 10 s; the lock starts right after one.
  std::optional<std::string> tick;
  while ((tick = manager.Next(15s)) && tick->rfind("WATCHDOG=1", 0) != 0) {
  }
  ASSERT_TRUE(tick) << program.Daemon().Output();
  const Clock::time_point lastTick = Clock::now();

  // bob's play key, for the world to confirm while the tables are locked
  // (a key lives 10 s).
  client::LoginClient bob = program.NewClient();
  bob.Handshake();
  const client::LoginAnswer bobLogin = bob.Login("bob", kPassword);
  ASSERT_TRUE(bobLogin.ok) << program.Daemon().Output();
  bob.RequestServerList(bobLogin.ok->uid, bobLogin.ok->sessionId);
  const client::PlayAnswer bobPlay = bob.RequestPlay(bobLogin.ok->uid, bobLogin.ok->sessionId, kWorld);
  ASSERT_TRUE(bobPlay.ok) << program.Daemon().Output();

  HoldLocks([this](Database& session) { LockAccountTables(session); }, 6000ms).wait();
  const Clock::time_point locked = Clock::now();
  std::future<client::LoginAnswer> waiting = std::async(std::launch::async, [this] {
    client::LoginClient carol = program.NewClient(15s);
    carol.Handshake();
    return carol.Login("carol", kPassword);
  });
  std::this_thread::sleep_for(300ms);

  // A new client is served at once: Init, then the handshake.
  Clock::time_point asked = Clock::now();
  client::LoginClient newcomer = program.NewClient(5s);
  EXPECT_LT(SecondsSince(asked), 1.0) << "Init";
  asked = Clock::now();
  newcomer.Handshake();
  EXPECT_LT(SecondsSince(asked), 1.0) << "GuardAuthOk";

  // The world's key check needs no table.
  asked = Clock::now();
  const size_t answered = world->Protocol().KeyAnswers().size();
  ASSERT_TRUE(world->Send(ZarnPlayerAuthRequest("bob", static_cast<int32_t>(bobPlay.ok->playKey),
                                                static_cast<int32_t>(bobLogin.ok->uid),
                                                static_cast<int32_t>(bobLogin.ok->sessionId))));
  ASSERT_TRUE(world->PumpUntil([answered](const WorldSimProtocol& p) { return p.KeyAnswers().size() > answered; },
                               kWaitMs));
  EXPECT_LT(SecondsSince(asked), 1.0) << "key check";
  EXPECT_TRUE(world->Protocol().KeyAnswers().back().second);

  // The waiting login is answered when its statement gives up (5 s), not dropped.
  const client::LoginAnswer carol = waiting.get();
  ASSERT_TRUE(carol.fail.has_value()) << "ok " << carol.ok.has_value() << " after " << SecondsSince(locked) << " s\n"
                                      << program.Daemon().Output();
  EXPECT_EQ(carol.fail->reason, 0x01);
  EXPECT_LT(SecondsSince(locked), 8.0);

  // The next tick comes on time although the lock held a login up.
  while ((tick = manager.Next(15s)) && tick->rfind("WATCHDOG=1", 0) != 0) {
  }
  ASSERT_TRUE(tick) << program.Daemon().Output();
  EXPECT_LT(SecondsSince(lastTick), 11.5) << "the tick waited for the database";

  holder.join();
  EXPECT_TRUE(LoginPasses("alice")) << program.Daemon().Output();
}

// A row lock on the player's account during the play grant: the login
// record waits for it, and so does PlayOk, which the client then gets
// (today's quiet limit would have closed it at 3 s).
TEST_P(DatabaseLockE2E, APlayOkHeldForItsCommitReachesTheClient) {
  StartDaemon("");
  if (IsSkipped()) return;
  ASSERT_FALSE(HasFatalFailure());
  client::LoginClient alice = program.NewClient(15s);
  alice.Handshake();
  const client::LoginAnswer login = alice.Login("alice", kPassword);
  ASSERT_TRUE(login.ok) << program.Daemon().Output();
  alice.RequestServerList(login.ok->uid, login.ok->sessionId);

  HoldLocks(
      [](Database& session) {
        session.Select("SELECT uid FROM user_account WHERE account = 'alice' FOR UPDATE", {});
      },
      4000ms)
      .wait();
  const Clock::time_point locked = Clock::now();
  const client::PlayAnswer play = alice.RequestPlay(login.ok->uid, login.ok->sessionId, kWorld);
  ASSERT_TRUE(play.ok) << program.Daemon().Output();
  EXPECT_GT(SecondsSince(locked), 3.0) << "PlayOk left before its record could commit";
  holder.join();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user_account WHERE account = 'alice' AND last_world = 1"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM korvex_log WHERE account = 'alice'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, DatabaseLockE2E, test::kEveryServer, test::ServerName);

}  // namespace
}  // namespace korvex
