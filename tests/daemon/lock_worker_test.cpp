// What a standby's try to take the lock does, over a lock whose answers the
// test sets: a zone that differs from the pair's tries nothing (and ends
// nobody's session); a free lock begins a term; a holder whose lease ran out
// has its session ended and the lock taken, or, when its session does not
// end, the term alone; a running lease is left alone.
#include "daemon/lock_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"

namespace korvex {
namespace {

class ScriptedLock final : public StandbyLock {
 public:
  StoredTerm ReadTerm(const std::string&) override {
    calls.push_back("read");
    return stored;
  }
  bool TryAcquire() override {
    calls.push_back("try");
    if (tries.empty()) return false;
    const bool taken = tries.front();
    tries.erase(tries.begin());
    return taken;
  }
  BegunTerm BeginTerm(const TermClaim&) override {
    calls.push_back("begin");
    return {termHeldWithoutLock ? 0 : stored.epoch + 1, 4000};
  }
  BegunTerm BeginTermOverExpiredLease(const TermClaim&) override {
    calls.push_back("begin-by-term");
    return {renewedMeanwhile ? 0 : stored.epoch + 1, 4000};
  }
  HeldState Held() override {
    calls.push_back("held");
    if (fail) throw DbError("relation \"korvex_lease\" does not exist");
    return {true, false};
  }
  LeaseState EndExpiredHolder(const TermClaim&) override {
    calls.push_back("lease");
    return lease;
  }
  void Release() override { calls.push_back("release"); }

  StoredTerm stored{6, "b:7", 3000, "UTC +0/+0"};
  std::vector<bool> tries;
  LeaseState lease;
  bool renewedMeanwhile = false;
  bool termHeldWithoutLock = false;
  bool fail = false;
  std::vector<std::string> calls;
};

TermClaim Claim(const std::string& zone = "Etc/UTC +0/+0") {
  TermClaim claim;
  claim.lockName = "korvex";
  claim.holder = "a:1";
  claim.fenceMs = 2000;
  claim.timeZone = zone;
  return claim;
}

using Calls = std::vector<std::string>;

TEST(LockWorkerTry, EachWayOfTakingOver) {
  const struct {
    const char* name;
    std::vector<bool> tries;
    LeaseState lease;
    bool renewedMeanwhile;
    Calls calls;
    bool taken;
    bool byTerm;
  } cases[] = {
      {"the lock free", {true}, {}, false, {"read", "try", "begin"}, true, false},
      {"a running lease", {false}, {1200, 3000, false}, false, {"read", "try", "lease"}, false, false},
      {"no lease yet", {false}, {-1, 0, false}, false, {"read", "try", "lease"}, false, false},
      {"the holder's session ended",
       {false, true},
       {3200, 3000, true},
       false,
       {"read", "try", "lease", "try", "begin"},
       true,
       false},
      {"the holder's session would not end",
       {false},
       {3200, 3000, false},
       false,
       {"read", "try", "lease", "begin-by-term"},
       true,
       true},
      {"ended, yet the lock not free",
       {false, false},
       {3200, 3000, true},
       false,
       {"read", "try", "lease", "try", "begin-by-term"},
       true,
       true},
      {"the lease renewed meanwhile",
       {false},
       {3200, 3000, false},
       true,
       {"read", "try", "lease", "begin-by-term"},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLock lock;
    lock.tries = c.tries;
    lock.lease = c.lease;
    lock.renewedMeanwhile = c.renewedMeanwhile;
    const LockAnswer answer = AnswerLockQuestion(lock, Claim(), LockQuestion::kTryAcquire);
    EXPECT_FALSE(answer.failed) << answer.error;
    EXPECT_EQ(lock.calls, c.calls);
    EXPECT_EQ(answer.yes, c.taken);
    EXPECT_EQ(answer.byTerm, c.byTerm);
    EXPECT_EQ(answer.term, c.taken ? 7 : 0);
    EXPECT_EQ(answer.fenceMs, c.taken ? 4000 : 0);
    if (!c.taken) {
      EXPECT_EQ(answer.seenTerm, 6);
      EXPECT_EQ(answer.holder, "b:7");
      EXPECT_EQ(answer.leaseAgeMs, c.lease.ageMs);
    }
  }
}

// The lock came free, but the current term's holder took it without the
// lock and renews its lease: the lock is let go again, for that holder.
TEST(LockWorkerTry, AFreeLockIsLeftToAHolderOfTheTermAlone) {
  ScriptedLock lock;
  lock.tries = {true};
  lock.termHeldWithoutLock = true;
  const LockAnswer answer = AnswerLockQuestion(lock, Claim(), LockQuestion::kTryAcquire);
  EXPECT_EQ(lock.calls, (Calls{"read", "try", "begin", "release"}));
  EXPECT_FALSE(answer.yes);
  EXPECT_TRUE(answer.leftLock);
}

TEST(LockWorkerTry, TheLeftOfARunningLeaseIsTold) {
  ScriptedLock lock;
  lock.lease = {2900, 3000, false};
  EXPECT_EQ(AnswerLockQuestion(lock, Claim(), LockQuestion::kTryAcquire).leaseLeftMs, 100);
}

// A daemon whose zone differs from the pair's neither takes the lock nor
// ends the holder's session, however stale its lease.
TEST(LockWorkerTry, AZoneThatDiffersTriesNothing) {
  ScriptedLock lock;
  lock.tries = {true};
  lock.lease = {9000, 3000, false};
  const LockAnswer answer = AnswerLockQuestion(lock, Claim("Europe/Berlin +3600/+7200"), LockQuestion::kTryAcquire);
  EXPECT_EQ(lock.calls, Calls{"read"});
  EXPECT_FALSE(answer.yes);
  EXPECT_EQ(answer.zoneDiffers, "UTC +0/+0");
  EXPECT_EQ(answer.localZone, "Europe/Berlin +3600/+7200");

  // The first term of all is this daemon's to set.
  lock.stored = {};
  lock.calls.clear();
  EXPECT_TRUE(AnswerLockQuestion(lock, Claim("Europe/Berlin +3600/+7200"), LockQuestion::kTryAcquire).yes);
}

// The term row is anyone's who can write to the database: what it names
// reaches the log, `ctl status` and the metrics cleaned and cut.
TEST(LockWorkerTry, WhatTheTermRowNamesIsShownCleanedAndCut) {
  ScriptedLock lock;
  lock.stored.holder = "evil\x1b]0;owned\x07\n" + std::string(300, 'h');
  lock.stored.timeZone = "Mars/Base\x1b[2J +0/+0";
  lock.lease = {1000, 3000, false};
  const LockAnswer answer = AnswerLockQuestion(lock, Claim(), LockQuestion::kTryAcquire);
  EXPECT_EQ(answer.holder.substr(0, 16), "evil?]0;owned??h");
  EXPECT_EQ(answer.holder.size(), 128u);
  EXPECT_EQ(answer.zoneDiffers, "Mars/Base?[2J +0/+0");
  EXPECT_EQ(answer.localZone, "Etc/UTC +0/+0");
}

TEST(LockWorkerTry, AFailedQuestionSaysWhatTheDatabaseLacks) {
  ScriptedLock lock;
  lock.fail = true;
  const LockAnswer answer = AnswerLockQuestion(lock, Claim(), LockQuestion::kHeld);
  EXPECT_TRUE(answer.failed);
  EXPECT_FALSE(answer.yes);
  EXPECT_NE(answer.error.find("run schema/upgrades/standby-postgresql.sql"), std::string::npos) << answer.error;
}

}  // namespace
}  // namespace korvex
