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
#include "dialogue_fixture.h"
#include "schema_sqlite.h"
#include "support/controlled_database.h"
#include "support/fake_clock.h"
#include "support/posted_work.h"
#include "support/temp_dir.h"
#include "tools/client/credentials.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

// Counts the batches of reads the workers send together.
class CountingReads final : public Database {
 public:
  CountingReads(std::unique_ptr<Database> inner, std::atomic<size_t>& largestBatch)
      : inner_(std::move(inner)), largest_(largestBatch) {}
  Dialect SqlDialect() const override { return inner_->SqlDialect(); }
  ResultSet Select(const std::string& sql, const DbParams& params) override { return inner_->Select(sql, params); }
  int64_t Execute(const std::string& sql, const DbParams& params) override { return inner_->Execute(sql, params); }
  std::vector<BatchReadResult> SelectMany(std::span<const BatchRead> reads) override {
    size_t seen = largest_.load();
    while (reads.size() > seen && !largest_.compare_exchange_weak(seen, reads.size())) {
    }
    return inner_->SelectMany(reads);
  }
  void Close() override { inner_->Close(); }
  void Begin() override { inner_->Begin(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }

 private:
  std::unique_ptr<Database> inner_;
  std::atomic<size_t>& largest_;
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
    connection.sqlitePath = path;
    db.Configure(MakeDatabase(connection, clock));
    db.SetServerTable("server");
    db.SetWorkerHook([this] {
      ++jobsRun;
      if (gated.load() > 0) {
        --gated;
        gateOpen.wait();
      }
      if (const int ms = workerDelayMs.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    StartWorkers(static_cast<size_t>(TSettings{}.DbWorkQueue));
  }
  ~AccountChecksTest() override { db.StopWorkers(); }

  void StartWorkers(size_t capacity) {
    db.StartWorkers(
        2, capacity,
        [this] { return std::make_unique<CountingReads>(MakeDatabase(connection, clock), largestReadBatch); },
        [this](std::function<void()> work) { posted.Post(std::move(work)); });
  }
  // A writer whose engine the test holds and releases.
  test::ControlledDatabase& StartWriter() {
    auto engine = std::make_unique<test::ControlledDatabase>(MakeDatabase(connection, clock));
    test::ControlledDatabase& control = *engine;
    db.StartWriter(std::move(engine), [this] { posted.Post([this] { db.TakeWriterOutcomes(); }); });
    return control;
  }
  int64_t UidOf(const std::string& account) {
    SqliteDatabase reader(connection.sqlitePath, clock);
    return reader.Select("SELECT uid FROM user_account WHERE account = ?", {account}).AsInteger("uid");
  }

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
  // Runs what the workers post until every job submitted so far has come back.
  bool RunResults() { return posted.RunUntilDone(db); }
  // The credential block a game client sends.
  static Bytes Block(const std::string& account, const std::string& password) {
    return client::RsaEncryptRaw(client::CredentialPlaintext({account, password, false, false}),
                                 test::SharedSessionKeys().loginKey.Modulus());
  }

  test::TempDir dir;
  DbConnection connection;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  int slowQuery = 100;
  ServiceStats stats;
  test::PostedWork posted;  // outlives the query layer, whose threads post into it
  QueryLayer db{clock, log, slowQuery, &stats};
  TSettings settings;
  SlotTables slots{700, 4};
  WorldRegistry worlds{db, settings, log};
  TAuthUsers online;
  TAntiBrute antiBrute{clock};
  TAntiBrute antiBruteIp{clock};
  AccessLists lists;
  uint32_t cheatTotal = 0;
  std::atomic<int> jobsRun{0};
  std::atomic<int> workerDelayMs{0};
  std::atomic<int> gated{0};  // jobs still to stop at the gate
  std::promise<void> gate;
  std::shared_future<void> gateOpen = gate.get_future().share();
  std::atomic<size_t> largestReadBatch{0};
  uint64_t lastConnection = 0;
  std::vector<std::pair<int, int>> results;  // slot, code
  AccountChecks checks{AccountChecksDeps{settings, slots, db, worlds, online, antiBrute, antiBruteIp, lists,
                                         GuardPolicyDeps{settings, lists, log, view, cheatTotal, dir.path(), clock,
                                                         nullptr},
                                         log, clock, test::SharedSessionKeys().loginKey, &stats},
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
  ASSERT_TRUE(RunResults());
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
  ASSERT_TRUE(RunResults());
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
  ASSERT_TRUE(RunResults());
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
  ASSERT_TRUE(RunResults());
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(slots.Clients[1].Client.LoggedIn);
}

// With every worker busy and the queue full, a login is refused at once
// rather than queued without end; it is counted.
TEST_F(AccountChecksTest, AFullQueueRefusesTheLoginAtOnce) {
  StartWorkers(4);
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
  ASSERT_TRUE(RunResults());
  EXPECT_EQ(results.size(), 4u);
}

// The credential block is deciphered, the account read and the password
// checked in one job: the login crosses to a worker once.
TEST_F(AccountChecksTest, ALoginCrossesToAWorkerOnce) {
  const struct {
    std::string password;
    int code;
  } cases[] = {{"secret", kLoginOk}, {"wrong", kLoginWrongCredentials}, {"", kLoginWrongCredentials}};
  int slot = 0;
  for (const auto& c : cases) {
    ++slot;
    Connect(slot, "", "");
    const int before = jobsRun.load();
    ASSERT_TRUE(checks.Start(slot, Block("Bob ", c.password)));
    ASSERT_TRUE(RunResults());
    EXPECT_EQ(jobsRun.load() - before, 1) << c.password;
    ASSERT_EQ(results.size(), static_cast<size_t>(slot));
    EXPECT_EQ(results.back(), std::make_pair(slot, c.code)) << c.password;
    EXPECT_EQ(slots.Clients[static_cast<size_t>(slot)].Client.Account, "bob");
  }
}

// Logins waiting together go to a worker together: their account reads are
// sent as one batch and their results come back to the main thread as one
// event, not one per login.
TEST_F(AccountChecksTest, WaitingLoginsAreTakenTogetherAndAnsweredInOneEvent) {
  gated = 2;  // both workers stop at the gate with their first job
  constexpr int kLogins = 20;
  for (int slot = 1; slot <= kLogins; ++slot) {
    Connect(slot, "bob", "wrong");
    ASSERT_TRUE(checks.StartDecoded(slot));
  }
  while (jobsRun.load() < 2) std::this_thread::sleep_for(1ms);
  gate.set_value();
  ASSERT_TRUE(RunResults());
  EXPECT_EQ(results.size(), static_cast<size_t>(kLogins));
  for (const auto& [slot, code] : results) EXPECT_EQ(code, kLoginWrongCredentials) << slot;
  EXPECT_GE(largestReadBatch.load(), 2u);
  EXPECT_LT(posted.Ran(), static_cast<size_t>(kLogins) / 2) << "one event per batch";
}

// A burst larger than the old queue of 256, with workers slowed down:
// they get through it well within the time a login may take, so every login
// is answered and none is refused as busy.
TEST_F(AccountChecksTest, ABurstTheWorkersCanServeInTimeIsQueuedNotRefused) {
  workerDelayMs = 2;
  constexpr int kWarmUp = 24;  // the workers' recent pace is known, their first statements prepared
  for (int slot = 1; slot <= kWarmUp; ++slot) {
    Connect(slot, "bob", "wrong");
    ASSERT_TRUE(checks.StartDecoded(slot));
    ASSERT_TRUE(RunResults());
  }
  constexpr int kBurst = 320;
  for (int slot = 1; slot <= kBurst; ++slot) {
    Connect(slot, "bob", "wrong");
    ASSERT_TRUE(checks.StartDecoded(slot)) << slot;
  }
  ASSERT_TRUE(RunResults());
  EXPECT_EQ(results.size(), static_cast<size_t>(kWarmUp + kBurst));
  EXPECT_EQ(std::count_if(results.begin(), results.end(),
                          [](const auto& r) { return r.second != kLoginWrongCredentials; }),
            0);
  EXPECT_EQ(stats.loginsRefusedBusy.load(), 0u);
}

// Logins coming faster than the workers could ever answer them in time (a
// slow password hash): once the wait would pass the client's, the rest are
// refused at once and counted, and those taken are all answered.
TEST_F(AccountChecksTest, AFloodBeyondWhatTheWorkersCanServeInTimeIsRefusedAtOnce) {
  settings.ReplyWait = 1;
  workerDelayMs = 20;
  for (int slot = 1; slot <= 4; ++slot) {
    Connect(slot, "bob", "wrong");
    ASSERT_TRUE(checks.StartDecoded(slot));
  }
  ASSERT_TRUE(RunResults());
  results.clear();
  constexpr int kFlood = 600;
  int taken = 0;
  for (int slot = 1; slot <= kFlood; ++slot) {
    Connect(slot, "bob", "wrong");
    if (checks.StartDecoded(slot)) ++taken;
  }
  const int refused = kFlood - taken;
  EXPECT_GT(refused, kFlood / 2);
  EXPECT_GT(taken, 10);
  EXPECT_EQ(stats.loginsRefusedBusy.load(), static_cast<uint64_t>(refused));
  ASSERT_TRUE(RunResults());
  EXPECT_EQ(results.size(), static_cast<size_t>(taken));
}

// A write queued on the account before the login, by its name or by its uid,
// is done before the login's read: the read sees it.
TEST_F(AccountChecksTest, TheReadSeesTheWritesQueuedBeforeItOnItsAccount) {
  test::ControlledDatabase& writer = StartWriter();
  const int64_t uid = UidOf("bob");
  const struct {
    const char* what;
    StatementId id;
    DbParams block, unblock;
  } cases[] = {
      {"by name", StatementId::UPD_BlockAccount, {int64_t{1}, std::string("bob")}, {int64_t{0}, std::string("bob")}},
      {"by uid", StatementId::UPD_BlockFlag, {int64_t{1}, uid}, {int64_t{0}, uid}},
  };
  int slot = 0;
  for (const auto& c : cases) {
    ++slot;
    writer.Hold();
    db.QueueWrite(c.id, c.block);
    Connect(slot, "bob", "secret");
    ASSERT_TRUE(checks.StartDecoded(slot));
    std::this_thread::sleep_for(50ms);  // the read would have run by now, had it not waited
    writer.Release();
    ASSERT_TRUE(RunResults());
    ASSERT_EQ(results.size(), static_cast<size_t>(slot));
    EXPECT_EQ(results.back().second, kLoginBlocked) << c.what;
    db.QueueWrite(c.id, c.unblock);
  }
}

}  // namespace
}  // namespace korvex
