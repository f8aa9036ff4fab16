// Account checks with real worker threads over an SQLite file: results come
// back in whatever order the workers finish, to a "main thread" the test
// plays by running what they post. What a result may no longer change (a
// second login meanwhile, a connection gone or replaced) is decided there.
#include "login/account_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "crypto/password.h"
#include "db/connection.h"
#include "db/sqlite_database.h"
#include "schema_sqlite.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

// What the workers post, held until the test runs it on its own thread.
class PostedWork {
 public:
  void Post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    posted_.notify_all();
  }
  // Waits (bounded) until `count` functions were posted, then runs them in order.
  bool RunWhenPosted(size_t count) {
    std::deque<std::function<void()>> ready;
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, 10s, [&] { return queue_.size() >= count; })) return false;
      ready.swap(queue_);
    }
    for (auto& work : ready) work();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

struct AccountChecksTest : testing::Test {
  AccountChecksTest() {
    const std::string path = dir.File("korvex.db");
    {
      SqliteDatabase creator(path, clock, SqliteDatabase::OpenMode::Create);
      creator.ExecuteScript(kSqliteSchema);
      creator.Execute("INSERT INTO user_auth (account, password, md5password) VALUES ('bob', ?, '')",
                      {EncryptPassword(Bytes{'s', 'e', 'c', 'r', 'e', 't'}, PasswordScheme::Legacy)});
      creator.Execute("INSERT INTO user_account (account) VALUES ('bob')", {});
    }
    DbConnection connection;
    connection.sqlitePath = path;
    db.Configure(MakeDatabase(connection, clock));
    db.SetServerTable("server");
    db.StartWorkers(2, 4, [connection, this] { return MakeDatabase(connection, clock); },
                    [this](std::function<void()> work) { posted.Post(std::move(work)); });
  }
  ~AccountChecksTest() override { db.StopWorkers(); }

  // A new connection in `slot` whose session carries these credentials.
  void Connect(int slot, const std::string& account, const std::string& password) {
    TClientSlot& entry = slots.Clients[static_cast<size_t>(slot)];
    entry = TClientSlot{};
    entry.InUse = true;
    entry.ConnectionId = ++lastConnection;
    entry.Client.Account = account;
    entry.Client.Password = password;
    entry.Client.Ip = "10.0.0." + std::to_string(slot);
  }
  // Each check posts twice here: the account read's result, and nothing else
  // (no procedure); so one result per check.
  bool RunResults(size_t count) { return posted.RunWhenPosted(count); }

  test::TempDir dir;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  int slowQuery = 100;
  ServiceStats stats;
  QueryLayer db{clock, log, slowQuery, &stats};
  PostedWork posted;
  TSettings settings;
  SlotTables slots;
  WorldRegistry worlds{db, settings, log};
  TAuthUsers online;
  TAntiBrute antiBrute{clock};
  TAntiBrute antiBruteIp{clock};
  AccessLists lists;
  uint32_t cheatTotal = 0;
  RsaKey noKey;
  uint64_t lastConnection = 0;
  std::vector<std::pair<int, int>> results;  // slot, code
  AccountChecks checks{AccountChecksDeps{settings, slots, db, worlds, online, antiBrute, antiBruteIp, lists,
                                         GuardPolicyDeps{settings, lists, log, view, cheatTotal, dir.path(), clock,
                                                         nullptr},
                                         log, clock, noKey, &stats},
                       [this](int slot, int code) { results.emplace_back(slot, code); }};
};

// Both pass the first steps while neither is logged in; whichever result
// comes back second finds the first logged in: "in use", as one after the
// other would have ended.
TEST_F(AccountChecksTest, TwoLoginsOfOneAccountInFlightEndAsOneAfterTheOther) {
  Connect(1, "bob", "secret");
  Connect(2, "bob", "secret");
  ASSERT_TRUE(checks.StartDecoded(1));
  ASSERT_TRUE(checks.StartDecoded(2));
  EXPECT_TRUE(checks.InFlight(1));
  EXPECT_TRUE(checks.InFlight(2));
  ASSERT_TRUE(RunResults(2));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].second, kLoginOk);
  EXPECT_EQ(results[1].second, kLoginInUse);
  EXPECT_TRUE(slots.Clients[static_cast<size_t>(results[0].first)].Client.LoggedIn);
  EXPECT_FALSE(slots.Clients[static_cast<size_t>(results[1].first)].Client.LoggedIn);
}

// A wrong password whose connection closed before the result came: nothing
// is answered and the limiter never hears of it.
TEST_F(AccountChecksTest, AClientGoneBeforeItsResultGetsNothingAndChangesNothing) {
  settings.AntiBrute = true;
  antiBrute.SetMaxAttempts(1);
  Connect(1, "bob", "wrong");
  ASSERT_TRUE(checks.StartDecoded(1));
  slots.Clients[1].InUse = false;
  ASSERT_TRUE(RunResults(1));
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(checks.InFlight(1));
  EXPECT_FALSE(antiBrute.IsLocked(AccountBruteKey("bob", "10.0.0.1")));
  EXPECT_EQ(antiBrute.CountingCount(), 0u);
}

// The slot taken by the next connection before the first one's result came:
// the result is not the new connection's, and its session stays untouched.
TEST_F(AccountChecksTest, ASlotReusedBeforeAResultIsNotAnsweredWithIt) {
  Connect(1, "bob", "secret");
  ASSERT_TRUE(checks.StartDecoded(1));
  Connect(1, "carol", "other");
  ASSERT_TRUE(RunResults(1));
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(slots.Clients[1].Client.LoggedIn);
  EXPECT_EQ(slots.Clients[1].Client.Uid, 0);
}

// A connection whose wait ran out has its check called off: a result that
// comes later is dropped.
TEST_F(AccountChecksTest, ACalledOffCheckIsNotAnswered) {
  Connect(1, "bob", "secret");
  ASSERT_TRUE(checks.StartDecoded(1));
  checks.Cancel(1);
  ASSERT_TRUE(RunResults(1));
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(slots.Clients[1].Client.LoggedIn);
}

// With every worker busy and the queue full, a login is refused at once
// rather than queued without end; it is counted.
TEST_F(AccountChecksTest, AFullQueueRefusesTheLoginAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> busy{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(db.Submit<int>(
        0,
        [&, released](DbWorker&) {
          ++busy;
          released.wait();
          return 0;
        },
        [](std::optional<int>) {}));
  }
  while (busy.load() < 2) std::this_thread::sleep_for(1ms);
  size_t started = 0;
  for (int slot = 1; slot <= 5; ++slot) {
    Connect(slot, "bob", "secret");
    if (checks.StartDecoded(slot)) ++started;
  }
  EXPECT_EQ(started, 4u) << "the queue holds four";
  EXPECT_FALSE(checks.InFlight(5));
  EXPECT_EQ(stats.loginsRefusedBusy.load(), 1u);
  release.set_value();
  ASSERT_TRUE(RunResults(2 + 4));
  EXPECT_EQ(results.size(), 4u);
}

}  // namespace
}  // namespace korvex
