// The lock two daemons take turns on: its key, the keepalive bounds derived
// from the fence, and, against a real PostgreSQL server (KORVEX_PG_ODBC),
// that one session holds it at a time, that a session the server ends takes
// the lock with it, that the server's side of the session carries the
// keepalives, and that a takeover begins a term that fences the former
// holder's writes and ends its sessions.
#include "db/advisory_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "db/connection.h"
#include "db/odbc_database.h"
#include "db/write_behind.h"
#include "support/pg_cluster.h"

namespace korvex {
namespace {

// Published FNV-1a 32-bit vectors, the top bit cleared.
TEST(AdvisoryLockKey, IsFnv1aOfTheNameInAFixedSpace) {
  const struct {
    const char* name;
    uint32_t fnv;
  } cases[] = {{"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
  for (const auto& c : cases) {
    const AdvisoryLockKey key = LockKeyFor(c.name);
    EXPECT_EQ(key.id, static_cast<int32_t>(c.fnv & 0x7FFFFFFFu)) << c.name;
    EXPECT_EQ(key.space, LockKeyFor("other").space);
    EXPECT_GT(key.space, 0);
  }
  EXPECT_NE(LockKeyFor("korvex"), LockKeyFor("korvex-eu"));
}

// The server must keep a silent session longer than the active keeps
// serving without proof, whatever the fence: the whole timing rests on it.
TEST(LockSessionTimeouts, TheServerDropsASilentSessionOnlyAfterTheFence) {
  for (const int fence : {1000, 1001, 1500, 2999, 3000, 3001, 10000, 60000}) {
    const LockSessionTimeouts t = LockSessionTimeoutsFor(fence);
    EXPECT_GT(ServerDropMs(t), fence) << fence;
    EXPECT_GT(t.userTimeoutMs, fence) << fence;
    EXPECT_GE(t.keepaliveIdleSeconds * 1000, fence) << fence;
    EXPECT_GE(t.keepaliveCount, 1);
  }
}

TEST(LockSessionTimeouts, TheClientSideOptionsJoinTheConnectionString) {
  const LockSessionTimeouts t = LockSessionTimeoutsFor(3000);
  EXPECT_EQ(WithLockSessionOptions("DRIVER={PostgreSQL ANSI};SERVER=db", t),
            "DRIVER={PostgreSQL ANSI};SERVER=db;pqopt={keepalives=1 keepalives_idle=3 keepalives_interval=1 "
            "keepalives_count=3 tcp_user_timeout=6000}");
  EXPECT_EQ(WithLockSessionOptions("SERVER=db;", t).rfind("SERVER=db;pqopt={", 0), 0u);
  // The operator's own libpq options are left as they are.
  EXPECT_EQ(WithLockSessionOptions("SERVER=db;PQopt={sslmode=require}", t), "SERVER=db;PQopt={sslmode=require}");
}

TEST(MakeStandbyLock, NeedsPostgresql) {
  std::string why;
  DbConnection sqlite;
  sqlite.sqlitePath = "korvex.db";
  EXPECT_EQ(MakeStandbyLock(sqlite, "korvex", 3000, why), nullptr);
  EXPECT_NE(why.find("SQLite"), std::string::npos);
  DbConnection mssql;
  mssql.odbc = true;
  mssql.dialect = Dialect::Mssql;
  why.clear();
  EXPECT_EQ(MakeStandbyLock(mssql, "korvex", 3000, why), nullptr);
  EXPECT_NE(why.find("SQL Server"), std::string::npos);
}

class AdvisoryLockPg : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KORVEX_PG_ODBC");
    if (!base || !*base) GTEST_SKIP() << "KORVEX_PG_ODBC is not set: no PostgreSQL tests";
    connection.odbc = true;
    connection.dialect = Dialect::Postgresql;
    connection.connectionString = base;
    // A name of this process's own: parallel test processes never meet.
    name = "test-" + std::to_string(::getpid());
  }
  std::unique_ptr<AdvisoryLock> Make(const std::string& lockName) {
    std::string why;
    std::unique_ptr<AdvisoryLock> lock = MakeStandbyLock(connection, lockName, 3000, why);
    EXPECT_TRUE(lock) << why;
    return lock;
  }
  // The server ends a closed session's backend, and its locks with it, a
  // moment after the client has gone: a taker asks again, as the standby does.
  static bool TakesWithin(AdvisoryLock& lock, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!lock.TryAcquire()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  int64_t BackendPid(AdvisoryLock& lock) {
    return lock.Session().Select("SELECT pg_backend_pid() AS pid", {}).AsInteger("pid");
  }

  DbConnection connection;
  std::string name;
};

TEST_F(AdvisoryLockPg, OneSessionHoldsItAtATime) {
  std::unique_ptr<AdvisoryLock> first = Make(name);
  std::unique_ptr<AdvisoryLock> second = Make(name);
  std::unique_ptr<AdvisoryLock> elsewhere = Make(name + "-other");
  ASSERT_TRUE(first && second && elsewhere);
  EXPECT_TRUE(first->TryAcquire());
  EXPECT_FALSE(second->TryAcquire());
  EXPECT_TRUE(first->Held().lock);
  EXPECT_FALSE(second->Held().lock);
  EXPECT_TRUE(elsewhere->TryAcquire());  // another name does not meet it

  first->Release();
  EXPECT_TRUE(TakesWithin(*second, std::chrono::seconds(5)));
  EXPECT_TRUE(second->Held().lock);
  EXPECT_FALSE(first->TryAcquire());  // a fresh session of the first, refused
}

// The server ends the holder's session (an operator's pg_terminate_backend,
// a server restart): the lock goes with it, the holder's next question fails,
// and its next session does not hold it either.
TEST_F(AdvisoryLockPg, ASessionTheServerEndsTakesTheLockWithIt) {
  std::unique_ptr<AdvisoryLock> holder = Make(name);
  std::unique_ptr<AdvisoryLock> waiter = Make(name);
  ASSERT_TRUE(holder && waiter);
  ASSERT_TRUE(holder->TryAcquire());
  const int64_t pid = BackendPid(*holder);
  OdbcDatabase admin(connection.connectionString, Dialect::Postgresql);
  EXPECT_EQ(admin.Select("SELECT CAST(pg_terminate_backend(?) AS integer) AS ended", {pid}).AsInteger("ended"), 1);

  EXPECT_TRUE(TakesWithin(*waiter, std::chrono::seconds(5)));
  EXPECT_THROW(holder->Held(), DbError);
  EXPECT_FALSE(holder->Held().lock);  // asked again on a new session of its own
}

// The keepalives that make the server drop a silent session in time are set
// on the server's side of the session, and the session says who it is.
TEST_F(AdvisoryLockPg, TheServerSideOfTheSessionCarriesTheKeepalives) {
  std::unique_ptr<AdvisoryLock> lock = Make(name);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock->TryAcquire());
  const LockSessionTimeouts t = LockSessionTimeoutsFor(3000);
  // pg_settings shows each in its base unit: seconds, and milliseconds for the user timeout.
  const auto setting = [&](const char* key) {
    return lock->Session().Select("SELECT setting FROM pg_settings WHERE name = ?", {std::string(key)}).AsText("setting");
  };
  EXPECT_EQ(setting("tcp_keepalives_idle"), std::to_string(t.keepaliveIdleSeconds));
  EXPECT_EQ(setting("tcp_keepalives_interval"), std::to_string(t.keepaliveIntervalSeconds));
  EXPECT_EQ(setting("tcp_keepalives_count"), std::to_string(t.keepaliveCount));
  EXPECT_EQ(setting("tcp_user_timeout"), std::to_string(t.userTimeoutMs));
  EXPECT_EQ(setting("application_name"), kLockSessionName);
}

// What a daemon claims, its data sessions named as the daemon names them.
TermClaim ClaimFor(const std::string& lockName, const std::string& who, int fenceMs = 3000) {
  TermClaim claim;
  claim.lockName = lockName;
  claim.holder = who;
  claim.fenceMs = fenceMs;
  claim.timeZone = "UTC +0/+0";
  claim.sessionPrefix = DaemonSessionPrefix(lockName);
  claim.ownSessions = claim.sessionPrefix + who;
  return claim;
}

// The term table and its fence; an earlier run may have made them already.
void EnsureTermSchema(const std::string& connectionString) {
  OdbcDatabase admin(connectionString, Dialect::Postgresql);
  for (const std::string& statement : test::PostgresScriptStatements("schema/upgrades/standby-postgresql.sql")) {
    try {
      admin.Execute(statement, {});
    } catch (const DbError&) {
      // already there
    }
  }
}

// A takeover: the new holder's term is the next one; the former holder's
// data session is ended by the server, and on a new session its term's
// fence fails, while the new term's passes.
TEST_F(AdvisoryLockPg, ATakeoverBeginsTheNextTermAndEndsTheFormerHoldersSessions) {
  EnsureTermSchema(connection.connectionString);
  std::unique_ptr<AdvisoryLock> first = Make(name);
  std::unique_ptr<AdvisoryLock> second = Make(name);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->TryAcquire());
  const int64_t firstTerm = first->BeginTerm(ClaimFor(name, "a:1")).epoch;
  const auto dataSession = [&](const std::string& who) {
    return std::make_unique<OdbcDatabase>(
        WithPqKeepalives(connection.connectionString, 5, 2, 3, 10000, DaemonSessionPrefix(name) + who),
        Dialect::Postgresql);
  };
  const auto holdsTerm = [](Database& db, const TermFence& fence) {
    db.Begin();
    try {
      db.Select(fence.sql, fence.params);
      db.Commit();
      return true;
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("fenced"), std::string::npos) << e.what();
      db.Rollback();
      return false;
    }
  };
  std::unique_ptr<Database> firstData = dataSession("a:1");
  ASSERT_TRUE(holdsTerm(*firstData, FenceForTerm(name, firstTerm)));

  first->Release();
  ASSERT_TRUE(TakesWithin(*second, std::chrono::seconds(5)));
  std::unique_ptr<Database> secondData = dataSession("b:2");
  secondData->Select("SELECT 1 AS one", {});  // connected before the takeover, as the daemon's are
  const int64_t secondTerm = second->BeginTerm(ClaimFor(name, "b:2")).epoch;
  EXPECT_EQ(secondTerm, firstTerm + 1);

  EXPECT_THROW(firstData->Select("SELECT 1 AS one", {}), DbError) << "the former holder's session lives on";
  EXPECT_EQ(secondData->Select("SELECT 1 AS one", {}).AsInteger("one"), 1) << "the new holder ended its own";
  std::unique_ptr<Database> firstAgain = dataSession("a:1");
  EXPECT_FALSE(holdsTerm(*firstAgain, FenceForTerm(name, firstTerm)));
  EXPECT_TRUE(holdsTerm(*secondData, FenceForTerm(name, secondTerm)));
  const ResultSet row = secondData->Select(
      "SELECT holder, fence_ms, time_zone FROM korvex_term WHERE lock_name = ?", {name});
  EXPECT_EQ(row.AsText("holder"), "b:2");
  EXPECT_EQ(row.AsInteger("fence_ms"), 3000);
}

// The holder's lock backend itself stops (SIGSTOP: the server cannot end
// it, and it keeps the advisory lock). Once the holder's lease has run out by
// the server's clock, the standby takes the next term without the lock; the
// stale holder's term no longer renews, and the lock comes to the new holder
// once the stale backend runs again and ends. A lease still running is never
// taken over, and the pair's fence is the larger of the two.
TEST_F(AdvisoryLockPg, AHungHoldersTermIsTakenOverOnceItsLeaseRunsOut) {
  EnsureTermSchema(connection.connectionString);
  name += "-hung";  // a term of its own: the larger fence of another test's would win
  std::unique_ptr<AdvisoryLock> first = Make(name);
  std::unique_ptr<AdvisoryLock> second = Make(name);
  ASSERT_TRUE(first && second);
  constexpr int kFirstFence = 300;
  ASSERT_TRUE(first->TryAcquire());
  const BegunTerm firstTerm = first->BeginTerm(ClaimFor(name, "a:1", kFirstFence));
  EXPECT_EQ(firstTerm.fenceMs, kFirstFence);
  const TermClaim secondClaim = ClaimFor(name, "b:2", 100);

  const LeaseState running = second->EndExpiredHolder(secondClaim);
  EXPECT_FALSE(running.Expired());
  EXPECT_EQ(running.leaseMs, LeaseMsFor(kFirstFence)) << "the lease is the pair's fence and a second";
  EXPECT_GE(running.ageMs, 0);
  EXPECT_EQ(second->BeginTermOverExpiredLease(secondClaim).epoch, 0) << "a running lease taken over";

  const pid_t backend = static_cast<pid_t>(BackendPid(*first));
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{backend};
  std::this_thread::sleep_for(std::chrono::milliseconds(LeaseMsFor(kFirstFence) + 200));

  EXPECT_FALSE(second->TryAcquire());
  const LeaseState expired = second->EndExpiredHolder(secondClaim);
  EXPECT_TRUE(expired.Expired()) << expired.ageMs << " of " << expired.leaseMs;
  EXPECT_FALSE(expired.endedHolder) << "a stopped backend cannot end";
  EXPECT_FALSE(second->TryAcquire());
  const BegunTerm taken = second->BeginTermOverExpiredLease(secondClaim);
  EXPECT_EQ(taken.epoch, firstTerm.epoch + 1);
  EXPECT_EQ(taken.fenceMs, kFirstFence) << "the smaller fence won";
  const HeldState held = second->Held();
  EXPECT_TRUE(held.term);
  EXPECT_FALSE(held.lock);

  kill(backend, SIGCONT);  // it ends now, as it was told to
  OdbcDatabase admin(connection.connectionString, Dialect::Postgresql);
  const auto alive = [&] {
    return admin.Select("SELECT COUNT(*) AS n FROM pg_stat_activity WHERE pid = ?", {int64_t{backend}}).AsInteger("n");
  };
  for (int i = 0; i < 100 && alive() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A third session finds the lock free first: the term, whose lease the
  // holder renews without the lock, is not taken from it.
  std::unique_ptr<AdvisoryLock> third = Make(name);
  ASSERT_TRUE(third);
  ASSERT_TRUE(third->TryAcquire());
  EXPECT_EQ(third->BeginTerm(ClaimFor(name, "c:3", 100)).epoch, 0) << "a running term taken over with the lock";
  third->Release();
  bool locked = false;
  for (int i = 0; i < 100 && !locked; ++i) {
    const HeldState now = second->Held();
    ASSERT_TRUE(now.term);
    locked = now.lock;
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(locked) << "the lock never followed the term";
  EXPECT_THROW(first->Held(), DbError) << "the stale holder's session lives on";
}

}  // namespace
}  // namespace korvex
