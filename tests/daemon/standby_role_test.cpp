// The standby role over a lock whose answers the test gives by hand, on a
// clock it moves: a daemon serves only after the fence once it took the lock,
// stops within the fence when its proofs stop coming, stops at once when the
// lock is lost or its listener fails, lets go of the lock afterwards and
// leaves the other daemon the first turn, and steps down after draining.
#include "daemon/standby_role.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/main_loop.h"
#include "support/fake_clock.h"

namespace korvex {
namespace {

constexpr int kFenceMs = 3000;

// One question at a time, answered when the test says so.
class FakeLock final : public LockQuestions {
 public:
  bool Ask(LockQuestion question, std::function<void(LockAnswer)> done) override {
    if (pending) return false;
    pending = question;
    done_ = std::move(done);
    asked.push_back(question);
    return true;
  }
  // A lock taken begins term 5.
  void Answer(bool yes) {
    Finish(LockAnswer{*pending, yes, false, "", yes && *pending == LockQuestion::kTryAcquire ? 5 : 0});
  }
  void Fail() { Finish(LockAnswer{*pending, false, true, "connection lost"}); }

  std::optional<LockQuestion> pending;
  std::vector<LockQuestion> asked;

  void Finish(LockAnswer answer) {
    pending.reset();
    auto done = std::move(done_);
    done(answer);
  }

 private:
  std::function<void(LockAnswer)> done_;
};

class FakeActions final : public RoleActions {
 public:
  void Rebuild(std::function<void()> done) override { rebuildDone = std::move(done); }
  void BeginTerm(int64_t term) override { terms.push_back(term); }
  void EndTerm() override { terms.push_back(0); }
  void StartServing() override {
    serving = true;
    clientPortOpen = true;
    ++starts;
  }
  void StopServing() override {
    serving = false;
    clientPortOpen = false;
    ++stops;
  }
  void CloseClientPort() override { clientPortOpen = false; }
  bool Serving() const override { return serving && !listenerFailed; }
  int DialoguesInFlight() const override { return dialogues; }
  void RoleChanged(ServiceRole role, std::optional<ServingStop> stop) override {
    roles.push_back(role);
    if (stop) causes.push_back(*stop);
  }
  void Note(const std::string& text, bool trouble) override {
    notes.push_back(text);
    if (trouble) troubles.push_back(text);
  }

  std::function<void()> rebuildDone;
  std::vector<int64_t> terms;  // each term begun; 0 for each end
  bool serving = false;
  bool clientPortOpen = false;
  bool listenerFailed = false;
  int dialogues = 0;
  int starts = 0;
  int stops = 0;
  std::vector<ServiceRole> roles;
  std::vector<ServingStop> causes;
  std::vector<std::string> notes;
  std::vector<std::string> troubles;
};

class StandbyRoleTest : public ::testing::Test {
 protected:
  StandbyRoleTest() {
    settings.StandbyFenceMs = kFenceMs;
    settings.StandbyDrainSeconds = 20;
  }

  // As the main loop runs it: a tick, then a wait as long as it allows;
  // every Held question is answered yes at once while the lock is healthy.
  void RunFor(uint64_t ms) {
    const uint64_t end = clock.tick + ms;
    while (clock.tick < end) {
      const int wait = role.Tick();
      if (healthy && lock.pending == LockQuestion::kHeld) lock.Answer(true);
      clock.Advance(std::min<uint64_t>(std::max(wait, 1), end - clock.tick));
    }
    role.Tick();
  }

  // Ticks as the loop would until the role asks a question (sent at the current tick).
  void AskNow() {
    for (int i = 0; i < 100; ++i) {
      const int wait = role.Tick();
      if (lock.pending) return;
      clock.Advance(static_cast<uint64_t>(std::max(wait, 1)));
    }
  }

  // Standby to active: the lock taken, the registry read, the fence waited out.
  void BecomeActive() {
    role.Tick();
    ASSERT_EQ(lock.pending, LockQuestion::kTryAcquire);
    lock.Answer(true);
    ASSERT_TRUE(actions.rebuildDone);
    actions.rebuildDone();
    RunFor(kFenceMs);
    ASSERT_EQ(role.Role(), ServiceRole::kActive);
  }

  test::FakeClock clock;
  TSettings settings;
  FakeLock lock;
  FakeActions actions;
  StandbyRole role{clock, settings, lock, actions};
  bool healthy = true;
};

TEST_F(StandbyRoleTest, TheLockTakenItServesOnlyOnceTheFenceIsWaitedOut) {
  for (int i = 0; i < 5; ++i) {  // the other daemon holds it
    AskNow();
    ASSERT_EQ(lock.pending, LockQuestion::kTryAcquire);
    lock.Answer(false);
  }
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
  EXPECT_EQ(actions.starts, 0);
  AskNow();
  ASSERT_EQ(lock.pending, LockQuestion::kTryAcquire);
  const uint64_t taken = clock.tick;
  lock.Answer(true);
  EXPECT_EQ(role.Role(), ServiceRole::kStarting);
  ASSERT_TRUE(actions.rebuildDone);
  actions.rebuildDone();

  RunFor(kFenceMs - 1);
  EXPECT_EQ(actions.starts, 0) << "served before a former active's fence ran out";
  RunFor(1);
  EXPECT_EQ(clock.tick, taken + kFenceMs);
  EXPECT_EQ(actions.starts, 1);
  EXPECT_EQ(role.Role(), ServiceRole::kActive);
  EXPECT_EQ(actions.roles, (std::vector<ServiceRole>{ServiceRole::kStarting, ServiceRole::kActive}));
}

// "Taken" is proof only from when the question was sent: an answer that
// comes later than the fence proves nothing, and the lock is let go.
TEST_F(StandbyRoleTest, ALateAnswerThatTheLockIsTakenIsNotTrusted) {
  AskNow();
  clock.Advance(kFenceMs);
  lock.Answer(true);
  role.Tick();
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
  EXPECT_EQ(actions.starts, 0);
  role.Tick();
  EXPECT_EQ(lock.pending, LockQuestion::kRelease);
}

TEST_F(StandbyRoleTest, ItWaitsForTheRegistryBeforeItServes) {
  role.Tick();
  lock.Answer(true);
  RunFor(2 * kFenceMs);
  EXPECT_EQ(actions.starts, 0);
  actions.rebuildDone();
  RunFor(1);
  EXPECT_EQ(actions.starts, 1);
}

// The fault fencing exists for: the active's questions stop being answered
// (a dead link to the database); it must stop serving within the fence of
// its last proof, counted from when that question was sent.
TEST_F(StandbyRoleTest, AnActiveWhoseProofsStopComingStopsWithinTheFence) {
  BecomeActive();
  healthy = false;
  // One more question answered, then silence.
  for (;;) {
    const int wait = role.Tick();
    if (lock.pending == LockQuestion::kHeld) break;
    clock.Advance(static_cast<uint64_t>(std::max(wait, 1)));
  }
  const uint64_t askedAt = clock.tick;
  lock.Answer(true);
  for (;;) {
    const int wait = role.Tick();
    if (!actions.serving) break;
    ASSERT_LT(clock.tick, askedAt + kFenceMs) << "still serving once the fence ran out";
    clock.Advance(static_cast<uint64_t>(std::max(wait, 1)));
  }
  EXPECT_EQ(clock.tick, askedAt + kFenceMs);  // the loop's wait is bounded by the fence itself
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
  EXPECT_EQ(actions.causes, (std::vector<ServingStop>{ServingStop::kLockUnproven}));

  // The question that hung is still out: nothing more is asked until it ends.
  ASSERT_EQ(lock.pending, LockQuestion::kHeld);
  RunFor(10'000);
  EXPECT_EQ(lock.pending, LockQuestion::kHeld);
  lock.Answer(true);  // late: no reason to serve again
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
  role.Tick();
  EXPECT_EQ(lock.pending, LockQuestion::kRelease);  // its session is ended first
}

// The role as the daemon's main loop runs it: a result posted by a worker
// during a wait that outlasted the proof (the process was stopped, the
// machine suspended) finds the daemon no longer serving, so no LoginOk or
// held PlayOk reaches a client after the fence ran out.
// Either clock may say so: the wait may stop the tick too (a paused
// virtual machine), and only the wall clock shows it on resume.
class PostedWork : public StandbyRoleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PostedWork, WhileTheProofWentStaleFindsTheDaemonStopped) {
  const bool wallClockOnly = GetParam();
  BecomeActive();
  MainLoop loop;
  std::vector<bool> deliveredWhileServing;
  int turns = 0;
  loop.SetTurnHook([&] {
    const int wait = role.Tick();
    if (++turns == 1) {
      // Before the wait: a login's check ends on a worker and posts its
      // reply; then the wait lasts beyond the fence.
      loop.Post([&] { deliveredWhileServing.push_back(actions.serving); });
      if (wallClockOnly) {
        clock.StepWall(kFenceMs + 500);
      } else {
        clock.Advance(kFenceMs + 500);
      }
    }
    return wait;
  });
  loop.RunOnce(1000);
  loop.SetTurnHook({});
  ASSERT_EQ(deliveredWhileServing.size(), 1u);
  EXPECT_FALSE(deliveredWhileServing[0]) << "a reply went out after the proof went stale";
  EXPECT_EQ(actions.causes, (std::vector<ServingStop>{ServingStop::kLockUnproven}));
}

INSTANTIATE_TEST_SUITE_P(StandbyRole, PostedWork, ::testing::Bool());

// Told that the lock is gone, the active stops at once, whatever its fence:
// the server says another holds it, or the question failed (its session ended).
class LostLock : public StandbyRoleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LostLock, StopsServingAtOnce) {
  const bool questionFailed = GetParam();
  BecomeActive();
  healthy = false;
  while (lock.pending != LockQuestion::kHeld) clock.Advance(static_cast<uint64_t>(std::max(role.Tick(), 1)));
  if (questionFailed) {
    lock.Fail();
  } else {
    lock.Answer(false);
  }
  EXPECT_FALSE(actions.serving);
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
  EXPECT_EQ(actions.causes, (std::vector<ServingStop>{ServingStop::kLockLost}));
  EXPECT_EQ(actions.troubles.size(), questionFailed ? 1u : 0u);
  EXPECT_EQ(actions.terms, (std::vector<int64_t>{5, 0})) << "the term must end with the serving";
  role.Tick();
  EXPECT_EQ(lock.pending, LockQuestion::kRelease);
  // The log says the lock is let go only once its session has ended.
  const auto saysLetGo = [&] {
    return std::any_of(actions.notes.begin(), actions.notes.end(),
                       [](const std::string& note) { return note.find("let go") != std::string::npos; });
  };
  EXPECT_FALSE(saysLetGo());
  lock.Answer(true);
  EXPECT_TRUE(saysLetGo());
}

INSTANTIATE_TEST_SUITE_P(StandbyRole, LostLock, ::testing::Bool());

TEST_F(StandbyRoleTest, AFailedListenerStopsServingAndLetsTheOtherTry) {
  BecomeActive();
  actions.listenerFailed = true;
  role.Tick();
  EXPECT_EQ(actions.stops, 1);
  EXPECT_EQ(actions.causes, (std::vector<ServingStop>{ServingStop::kListener}));
}

// After it let go of the lock the other daemon, asking once a second, has
// its turn before this one tries again.
TEST_F(StandbyRoleTest, AfterLettingGoItLeavesTheOtherTheFirstTurn) {
  BecomeActive();
  actions.listenerFailed = true;
  role.Tick();
  if (lock.pending == LockQuestion::kHeld) lock.Answer(true);
  role.Tick();
  ASSERT_EQ(lock.pending, LockQuestion::kRelease);
  lock.Answer(true);
  const uint64_t released = clock.tick;
  while (!lock.pending) clock.Advance(static_cast<uint64_t>(std::max(role.Tick(), 1)));
  EXPECT_EQ(lock.pending, LockQuestion::kTryAcquire);
  EXPECT_GE(clock.tick - released, static_cast<uint64_t>(kFenceMs) + 2 * role.IntervalMs());
}

TEST_F(StandbyRoleTest, StepDownDrainsTheDialoguesThenLetsGo) {
  BecomeActive();
  actions.dialogues = 2;
  std::optional<bool> began;
  role.StepDown([&](bool ok, std::string) { began = ok; });
  EXPECT_EQ(began, true);  // answered at once: the control socket is not held for the drain
  EXPECT_EQ(role.Role(), ServiceRole::kDraining);
  EXPECT_FALSE(actions.clientPortOpen);
  EXPECT_TRUE(actions.serving);  // the world links and the dialogues go on
  RunFor(5000);
  EXPECT_EQ(role.Role(), ServiceRole::kDraining);
  actions.dialogues = 0;
  RunFor(1000);
  EXPECT_FALSE(actions.serving);
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
  EXPECT_EQ(actions.causes, (std::vector<ServingStop>{ServingStop::kStepDown}));
  ASSERT_FALSE(actions.notes.empty());
  EXPECT_NE(actions.notes.back().find("every dialogue in flight finished"), std::string::npos) << actions.notes.back();
  RunFor(100);
  EXPECT_EQ(lock.pending, LockQuestion::kRelease);
}

TEST_F(StandbyRoleTest, StepDownCutsWhatIsLeftAfterTheDrainTime) {
  BecomeActive();
  settings.StandbyDrainSeconds = 4;
  actions.dialogues = 3;
  role.StepDown([](bool, std::string) {});
  RunFor(3999);
  EXPECT_TRUE(actions.serving);
  RunFor(1);
  EXPECT_FALSE(actions.serving);
  ASSERT_FALSE(actions.troubles.empty());
  EXPECT_NE(actions.troubles.back().find("3 dialogue(s) cut"), std::string::npos) << actions.troubles.back();
}

TEST_F(StandbyRoleTest, StepDownIsRefusedUnlessActive) {
  std::optional<bool> ok;
  role.StepDown([&](bool answer, std::string) { ok = answer; });
  EXPECT_EQ(ok, false);
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
  EXPECT_TRUE(actions.roles.empty());
}

// The lock lost while it waits out the fence: back to standby without ever
// serving, and the rebuild that ends later does not bring it back.
TEST_F(StandbyRoleTest, ALockLostBeforeServingNeverServes) {
  role.Tick();
  lock.Answer(true);
  healthy = false;
  while (lock.pending != LockQuestion::kHeld) clock.Advance(static_cast<uint64_t>(std::max(role.Tick(), 1)));
  lock.Answer(false);
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
  actions.rebuildDone();
  healthy = true;
  RunFor(2 * kFenceMs);
  EXPECT_EQ(actions.starts, 0);
  EXPECT_EQ(actions.stops, 0);
  EXPECT_TRUE(actions.causes.empty());  // it never served, so it never stopped serving
}

// A holder whose lease ran out had its session ended: the standby asks again
// at once, once; a holder that does not go (its backend itself stopped) is
// neither logged again nor asked about faster than the usual interval.
TEST_F(StandbyRoleTest, AnEndedHolderIsAskedAfterAtOnceOnlyTheFirstTime) {
  const auto endedHolder = [&] {
    LockAnswer answer{LockQuestion::kTryAcquire, false, false, "", 0};
    answer.endedHolder = true;
    return answer;
  };
  role.Tick();
  ASSERT_EQ(lock.pending, LockQuestion::kTryAcquire);
  lock.Finish(endedHolder());
  role.Tick();
  ASSERT_EQ(lock.pending, LockQuestion::kTryAcquire) << "not asked again at once";
  lock.Finish(endedHolder());
  role.Tick();
  EXPECT_FALSE(lock.pending) << "asked again at once while the holder does not go";
  EXPECT_EQ(actions.troubles.size(), 1u);
}

// A run of failed questions is logged once, and once more when they are answered again.
TEST_F(StandbyRoleTest, FailedQuestionsAreLoggedOncePerRun) {
  for (int i = 0; i < 5; ++i) {
    role.Tick();
    ASSERT_EQ(lock.pending, LockQuestion::kTryAcquire);
    lock.Fail();
    clock.Advance(role.IntervalMs());
  }
  role.Tick();
  lock.Answer(false);
  EXPECT_EQ(actions.notes.size(), 2u);
  EXPECT_EQ(actions.troubles.size(), 1u);
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
}

// The active's process stops for longer than its fence (SIGSTOP, a paused
// machine) while nobody takes over. On resuming, its proof is stale: it
// stops serving at once, but asks the server again before letting go of the
// lock, and what the answer says decides: its term still current (a question
// sent within the fence) serves again at once, without the fence a takeover
// waits; a term gone or a failed question lets go; an answer to a question
// older than the fence proves nothing, and a fresh question follows.
class StaleProof : public StandbyRoleTest {
 protected:
  // Active, a question just proved the lock, then the process stops for
  // longer than the fence and runs again: the role's next turn.
  void PauseBeyondTheFence() {
    BecomeActive();
    healthy = false;
    while (lock.pending != LockQuestion::kHeld) clock.Advance(static_cast<uint64_t>(std::max(role.Tick(), 1)));
    lock.Answer(true);
    clock.Advance(kFenceMs + 4000);
    role.Tick();  // stops serving
    role.Tick();  // the loop's next turn, at once
  }
  bool Asked(LockQuestion question) const {
    return std::find(lock.asked.begin(), lock.asked.end(), question) != lock.asked.end();
  }
};

TEST_F(StaleProof, ItStopsAtOnceAndAsksBeforeLettingGo) {
  PauseBeyondTheFence();
  EXPECT_FALSE(actions.serving);
  EXPECT_EQ(role.Role(), ServiceRole::kStandby);
  EXPECT_EQ(actions.causes, (std::vector<ServingStop>{ServingStop::kLockUnproven}));
  EXPECT_EQ(actions.terms, (std::vector<int64_t>{5, 0})) << "nothing queued is written while it does not serve";
  EXPECT_EQ(lock.pending, LockQuestion::kHeld) << "the lock let go without asking";
  EXPECT_TRUE(role.View().rechecking);
}

TEST_F(StaleProof, ItsTermStillCurrentItServesAgainAtOnce) {
  PauseBeyondTheFence();
  ASSERT_EQ(lock.pending, LockQuestion::kHeld);
  lock.Answer(true);
  EXPECT_TRUE(actions.serving);
  EXPECT_EQ(role.Role(), ServiceRole::kActive);
  EXPECT_EQ(actions.starts, 2);
  EXPECT_EQ(actions.terms, (std::vector<int64_t>{5, 0, 5})) << "its writes carry the term again";
  EXPECT_FALSE(Asked(LockQuestion::kRelease));
  // It goes on as any active: proofs keep it serving.
  healthy = true;
  RunFor(3 * kFenceMs);
  EXPECT_TRUE(actions.serving);
  EXPECT_EQ(actions.stops, 1);
}

// The proof's age is the larger of what the tick and the wall clock say
// passed since its question was sent. A paused virtual machine resumes with
// its tick where it stopped and its wall clock set forward; an NTP step does
// the same to the wall clock alone. Set back, the wall clock counts as no
// time passed, and the tick keeps the fence.
struct WallStep {
  int64_t wallStepMs;
  uint64_t stopsAfterMs;  // of the tick, from the proof's question
};

void PrintTo(const WallStep& step, std::ostream* out) { *out << "wall clock stepped " << step.wallStepMs << " ms"; }

class WallClockStep : public StandbyRoleTest, public ::testing::WithParamInterface<WallStep> {};

TEST_P(WallClockStep, EitherClockEndsTheProof) {
  const WallStep c = GetParam();
  BecomeActive();
  healthy = false;
  AskNow();
  ASSERT_EQ(lock.pending, LockQuestion::kHeld);
  const uint64_t askedAt = clock.tick;
  lock.Answer(true);
  clock.StepWall(c.wallStepMs);
  EXPECT_EQ(role.View().proofAgeMs, std::max<int64_t>(c.wallStepMs, 0)) << "the age shown is not the one judged";
  for (;;) {
    const int wait = role.Tick();
    if (!actions.serving) break;
    ASSERT_LT(clock.tick - askedAt, c.stopsAfterMs) << "still serving on a proof one clock calls stale";
    clock.Advance(static_cast<uint64_t>(std::max(wait, 1)));
  }
  EXPECT_EQ(clock.tick - askedAt, c.stopsAfterMs) << "stopped before either clock said the fence had passed";
  EXPECT_EQ(actions.causes, (std::vector<ServingStop>{ServingStop::kLockUnproven}));
}

INSTANTIATE_TEST_SUITE_P(StandbyRole, WallClockStep,
                         ::testing::Values(WallStep{10'000, 0}, WallStep{2'000, kFenceMs - 2'000},
                                           WallStep{-60'000, kFenceMs}, WallStep{0, kFenceMs}));

// A wall clock set forward costs a question, not a failover: the term is
// asked about again at once and, still this daemon's, is served again.
TEST_F(StaleProof, AfterAWallClockStepTheAskAgainResumesTheServing) {
  BecomeActive();
  healthy = false;
  while (lock.pending != LockQuestion::kHeld) clock.Advance(static_cast<uint64_t>(std::max(role.Tick(), 1)));
  lock.Answer(true);
  clock.StepWall(10'000);
  role.Tick();
  EXPECT_FALSE(actions.serving) << "served on a proof the wall clock calls 10 s old";
  role.Tick();
  ASSERT_EQ(lock.pending, LockQuestion::kHeld);
  lock.Answer(true);
  EXPECT_TRUE(actions.serving);
  EXPECT_EQ(role.Role(), ServiceRole::kActive);
  EXPECT_FALSE(Asked(LockQuestion::kRelease));
  EXPECT_EQ(actions.terms, (std::vector<int64_t>{5, 0, 5}));
  healthy = true;
  RunFor(3 * kFenceMs);
  EXPECT_TRUE(actions.serving);
}

TEST_F(StaleProof, WhatTheAnswerSaysDecides) {
  enum class Reply { kTermGone, kFailed, kTooLate };
  for (const Reply reply : {Reply::kTermGone, Reply::kFailed, Reply::kTooLate}) {
    SCOPED_TRACE(static_cast<int>(reply));
    FakeLock fakeLock;
    FakeActions fakeActions;
    test::FakeClock fakeClock;
    StandbyRole r{fakeClock, settings, fakeLock, fakeActions};
    const auto run = [&](uint64_t ms) {
      const uint64_t end = fakeClock.tick + ms;
      while (fakeClock.tick < end) fakeClock.Advance(static_cast<uint64_t>(std::max(r.Tick(), 1)));
    };
    r.Tick();
    fakeLock.Answer(true);
    fakeActions.rebuildDone();
    while (r.Role() != ServiceRole::kActive) {
      if (fakeLock.pending) fakeLock.Answer(true);
      run(1);
    }
    // The question sent before the process stopped is answered after it runs again.
    while (fakeLock.pending != LockQuestion::kHeld) run(1);
    fakeClock.Advance(kFenceMs + 4000);
    r.Tick();
    EXPECT_FALSE(fakeActions.serving);
    switch (reply) {
      case Reply::kTermGone:
        fakeLock.Answer(false);
        break;
      case Reply::kFailed:
        fakeLock.Fail();
        break;
      case Reply::kTooLate:
        // Sent before the stop: no proof now, so a fresh question follows.
        fakeLock.Answer(true);
        EXPECT_FALSE(fakeActions.serving);
        r.Tick();
        ASSERT_EQ(fakeLock.pending, LockQuestion::kHeld) << "no fresh question";
        // That one answers only after the fence of its sending, which is
        // also the recheck's own bound.
        fakeClock.Advance(kFenceMs);
        fakeLock.Answer(true);
        break;
    }
    EXPECT_FALSE(fakeActions.serving);
    r.Tick();
    EXPECT_EQ(fakeLock.pending, LockQuestion::kRelease);
    EXPECT_EQ(r.Role(), ServiceRole::kStandby);
    EXPECT_EQ(fakeActions.starts, 1);
  }
}

// The term taken tells the pair's fence: a daemon whose own is smaller waits
// the stored one before serving and keeps it, and says so.
TEST_F(StandbyRoleTest, ALargerFenceStoredWithTheTermIsKept) {
  role.Tick();
  LockAnswer taken{LockQuestion::kTryAcquire, true, false, "", 9};
  taken.fenceMs = kFenceMs + 2000;
  lock.Finish(taken);
  actions.rebuildDone();
  RunFor(kFenceMs + 1999);
  EXPECT_EQ(actions.starts, 0) << "served before the pair's fence ran out";
  RunFor(1);
  EXPECT_EQ(actions.starts, 1);
  EXPECT_EQ(role.FenceMs(), kFenceMs + 2000);
  ASSERT_FALSE(actions.notes.empty());
  EXPECT_NE(actions.notes.front().find("keeps 5000 ms"), std::string::npos) << actions.notes.front();
  // Proofs are trusted for the pair's fence too.
  healthy = false;
  while (lock.pending != LockQuestion::kHeld) clock.Advance(static_cast<uint64_t>(std::max(role.Tick(), 1)));
  const uint64_t askedAt = clock.tick;
  lock.Answer(true);
  for (;;) {
    const int wait = role.Tick();
    if (!actions.serving) break;
    clock.Advance(static_cast<uint64_t>(std::max(wait, 1)));
  }
  EXPECT_EQ(clock.tick, askedAt + kFenceMs + 2000);
}

// A standby whose zone differs from the pair's tries nothing, says so once,
// and serves once they agree.
TEST_F(StandbyRoleTest, AZoneThatDiffersIsLoggedOnceAndNeverServes) {
  const auto differs = [] {
    LockAnswer answer{LockQuestion::kTryAcquire, false, false, "", 0};
    answer.seenTerm = 4;
    answer.zoneDiffers = "Europe/Berlin +3600/+7200";
    answer.localZone = "UTC +0/+0";
    return answer;
  };
  for (int i = 0; i < 3; ++i) {
    AskNow();
    ASSERT_EQ(lock.pending, LockQuestion::kTryAcquire);
    lock.Finish(differs());
  }
  ASSERT_EQ(actions.troubles.size(), 1u);
  EXPECT_NE(actions.troubles[0].find("this host's time zone (UTC +0/+0) differs"), std::string::npos)
      << actions.troubles[0];
  EXPECT_NE(actions.troubles[0].find("(Europe/Berlin +3600/+7200, stored with term 4)"), std::string::npos);
  EXPECT_EQ(role.View().zoneDiffers, "Europe/Berlin +3600/+7200");
  AskNow();
  lock.Answer(true);
  EXPECT_EQ(role.Role(), ServiceRole::kStarting);
  EXPECT_TRUE(role.View().zoneDiffers.empty());
}

// The holder's lease about to run out: the standby asks again just after
// it does, not up to a question interval later.
TEST_F(StandbyRoleTest, TheNextTryIsAsTheHoldersLeaseRunsOut) {
  role.Tick();
  LockAnswer standing{LockQuestion::kTryAcquire, false, false, "", 0};
  standing.seenTerm = 3;
  standing.holder = "b:7";
  standing.leaseAgeMs = 3900;
  standing.leaseLeftMs = 100;
  lock.Finish(standing);
  const uint64_t answered = clock.tick;
  AskNow();
  EXPECT_EQ(clock.tick - answered, 105u);
  ASSERT_LT(105u, role.IntervalMs());
  const StandbyView view = role.View();
  EXPECT_EQ(view.term, 3);
  EXPECT_EQ(view.holder, "b:7");
  EXPECT_EQ(view.leaseAgeMs, 3900);
}

// The lock was free but left to a holder of the term alone: that holder,
// asking once an interval, has its turn at the lock first.
TEST_F(StandbyRoleTest, ALockLeftToTheHolderIsNotTriedAgainAtOnce) {
  role.Tick();
  LockAnswer left{LockQuestion::kTryAcquire, false, false, "", 0};
  left.leftLock = true;
  lock.Finish(left);
  const uint64_t answered = clock.tick;
  AskNow();
  EXPECT_GE(clock.tick - answered, static_cast<uint64_t>(kFenceMs) + 2 * role.IntervalMs());
}

// Taken by the term alone (the holder's backend would not end): logged as
// such, and the view shows the lock not yet held until a proof says it is.
TEST_F(StandbyRoleTest, ATermTakenWithoutTheLockSaysSo) {
  role.Tick();
  LockAnswer taken{LockQuestion::kTryAcquire, true, false, "", 8};
  taken.byTerm = true;
  lock.Finish(taken);
  ASSERT_EQ(actions.troubles.size(), 1u);
  EXPECT_NE(actions.troubles[0].find("term 8 is taken without the lock"), std::string::npos) << actions.troubles[0];
  EXPECT_FALSE(role.View().lockHeld);
  actions.rebuildDone();
  AskNow();
  ASSERT_EQ(lock.pending, LockQuestion::kHeld);
  LockAnswer held{LockQuestion::kHeld, true, false, "", 0};
  held.lockHeld = true;
  lock.Finish(held);
  EXPECT_TRUE(role.View().lockHeld);
  EXPECT_EQ(role.View().term, 8);
}

}  // namespace
}  // namespace korvex
