// Failed-login limiter: windows, locks, resets and sweeps against a hand-moved clock.
#include "login/anti_brute.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.h"

namespace korvex {
namespace {

enum class Op { Fail, IsLocked, Reset };

struct Step {
  int64_t atMs;  // from the start of the scenario
  Op op;
  const char* key;
  bool expect;  // result of Fail / IsLocked; ignored for Reset
};

struct Scenario {
  const char* name;
  LimiterSettings settings;
  std::vector<Step> steps;
};

constexpr const char* kKey = "bob-10.0.0.7";
constexpr int64_t S = 1000;

TEST(AntiBrute, TimingScenarios) {
  const Scenario scenarios[] = {
      {"defaults: the fifth failure in a window locks for 180 s from that failure",
       {60, 180, 5},
       {{0, Op::Fail, kKey, false},
        {10 * S, Op::Fail, kKey, false},
        {20 * S, Op::Fail, kKey, false},
        {30 * S, Op::Fail, kKey, false},
        {31 * S, Op::IsLocked, kKey, false},
        {40 * S, Op::Fail, kKey, true},
        {41 * S, Op::IsLocked, kKey, true},
        {220 * S, Op::IsLocked, kKey, true},  // exactly Penalty after the lock: still held
        {220 * S + 1, Op::IsLocked, kKey, false},
        {221 * S, Op::IsLocked, kKey, false},
        {222 * S, Op::Fail, kKey, false}}},  // counting starts afresh
      {"a failure 61 s after the window began starts a new window with a count of 1",
       {60, 180, 5},
       {{0, Op::Fail, kKey, false},
        {10 * S, Op::Fail, kKey, false},
        {20 * S, Op::Fail, kKey, false},
        {30 * S, Op::Fail, kKey, false},
        {61 * S, Op::Fail, kKey, false},
        {62 * S, Op::Fail, kKey, false},
        {63 * S, Op::Fail, kKey, false},
        {64 * S, Op::Fail, kKey, false},
        {65 * S, Op::Fail, kKey, true}}},
      {"a reset after three failures needs five more to lock",
       {60, 180, 5},
       {{0, Op::Fail, kKey, false},
        {1 * S, Op::Fail, kKey, false},
        {2 * S, Op::Fail, kKey, false},
        {3 * S, Op::Reset, kKey, false},
        {4 * S, Op::Fail, kKey, false},
        {5 * S, Op::Fail, kKey, false},
        {6 * S, Op::Fail, kKey, false},
        {7 * S, Op::Fail, kKey, false},
        {8 * S, Op::Fail, kKey, true}}},
      {"a reset does not lift a lock",
       {60, 180, 1},
       {{0, Op::Fail, kKey, true}, {1 * S, Op::Reset, kKey, false}, {2 * S, Op::IsLocked, kKey, true}}},
      {"MaxAttempts 1 locks on the first failure", {60, 180, 1}, {{0, Op::Fail, kKey, true}}},
      {"MaxAttempts 0 locks on the first failure", {60, 180, 0}, {{0, Op::Fail, kKey, true}}},
      {"Penalty 0 holds the lock only until the clock moves",
       {60, 0, 1},
       {{0, Op::Fail, kKey, true}, {0, Op::IsLocked, kKey, true}, {1, Op::IsLocked, kKey, false}}},
      {"keys differing in letter case are one key",
       {60, 180, 2},
       {{0, Op::Fail, "Bob-10.0.0.7", false},
        {1 * S, Op::Fail, "BOB-10.0.0.7", true},
        {2 * S, Op::IsLocked, "bob-10.0.0.7", true}}},
      {"keys are independent",
       {60, 180, 2},
       {{0, Op::Fail, "alice-10.0.0.7", false},
        {1 * S, Op::Fail, kKey, false},
        {2 * S, Op::Fail, kKey, true},
        {3 * S, Op::IsLocked, "alice-10.0.0.7", false}}},
      {"failing again while locked restarts the lock from now",
       {60, 180, 1},
       {{0, Op::Fail, kKey, true},
        {100 * S, Op::Fail, kKey, true},
        {270 * S, Op::IsLocked, kKey, true},
        {281 * S, Op::IsLocked, kKey, false}}},
  };

  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    test::FakeClock clock;
    TAntiBrute limiter(clock);
    limiter.Configure(sc.settings);
    int64_t elapsed = 0;
    for (const Step& step : sc.steps) {
      clock.AdvanceTime(step.atMs - elapsed);
      elapsed = step.atMs;
      SCOPED_TRACE(testing::Message() << "at " << step.atMs << " ms, key " << step.key);
      switch (step.op) {
        case Op::Fail:
          EXPECT_EQ(limiter.Fail(step.key), step.expect);
          break;
        case Op::IsLocked:
          EXPECT_EQ(limiter.IsLocked(step.key), step.expect);
          break;
        case Op::Reset:
          limiter.Reset(step.key);
          break;
      }
    }
  }
}

TEST(AntiBrute, SweepRunsOnlyInsideFailAndAtMostOnceAMinute) {
  test::FakeClock clock;
  TAntiBrute limiter(clock);
  limiter.Configure({60, 180, 1});
  limiter.Fail("locked");  // locks
  limiter.SetMaxAttempts(5);
  limiter.Fail("counting");
  EXPECT_EQ(limiter.LockedCount(), 1u);
  EXPECT_EQ(limiter.CountingCount(), 1u);

  clock.AdvanceTime(59'000);  // the constructor's sweep schedule has not come due
  limiter.Fail("other");
  EXPECT_EQ(limiter.CountingCount(), 2u);

  clock.AdvanceTime(2'000);  // window of "counting" is over, lock not yet
  limiter.Fail("other");
  EXPECT_EQ(limiter.CountingCount(), 1u);  // "counting" swept, "other" (59 s old window) kept
  EXPECT_EQ(limiter.LockedCount(), 1u);

  clock.AdvanceTime(200'000);  // every record has expired, but nothing sweeps without a failure
  EXPECT_EQ(limiter.LockedCount(), 1u);
  limiter.Fail("fresh");
  EXPECT_EQ(limiter.LockedCount(), 0u);
  EXPECT_EQ(limiter.CountingCount(), 1u);
}

// A flood of made-up names costs bounded memory: each list holds at most its
// capacity, drops expired records first, and then the oldest records.
TEST(AntiBrute, EachListHoldsAtMostItsCapacity) {
  test::FakeClock clock;
  TAntiBrute limiter(clock, 16);
  EXPECT_EQ(TAntiBrute(clock).Capacity(), TAntiBrute::kDefaultCapacity);
  limiter.Configure({60, 180, 2});
  for (int i = 0; i < 100; ++i) {
    clock.AdvanceTime(10);
    limiter.Fail("name" + std::to_string(i) + "-10.0.0.7");
    EXPECT_LE(limiter.CountingCount(), 16u);
  }
  EXPECT_GT(limiter.Evicted(), 0u);
  // The newest keys are still counting (their next failure locks), the oldest are gone.
  EXPECT_TRUE(limiter.Fail("name99-10.0.0.7"));
  EXPECT_FALSE(limiter.Fail("name0-10.0.0.7"));

  // Locks likewise: the lock nearest its end goes first.
  for (int i = 0; i < 40; ++i) {
    clock.AdvanceTime(10);
    const std::string key = "lock" + std::to_string(i);
    limiter.Fail(key);
    EXPECT_TRUE(limiter.Fail(key));
    EXPECT_LE(limiter.LockedCount(), 16u);
  }
  EXPECT_TRUE(limiter.IsLocked("lock39"));
  EXPECT_FALSE(limiter.IsLocked("lock0"));
}

TEST(AntiBrute, AFullListDropsItsExpiredRecordsBeforeAnyRunningOne) {
  test::FakeClock clock;
  TAntiBrute limiter(clock, 4);
  limiter.Configure({10, 180, 5});
  for (int i = 0; i < 4; ++i) limiter.Fail("old" + std::to_string(i));
  clock.AdvanceTime(5'000);
  limiter.Fail("running");  // full: the oldest goes, though no window has ended
  EXPECT_EQ(limiter.CountingCount(), 4u);
  EXPECT_EQ(limiter.Evicted(), 1u);
  clock.AdvanceTime(6'000);  // the first four windows have ended; no sweep is due for a minute
  limiter.Fail("new");
  EXPECT_EQ(limiter.CountingCount(), 2u);
  EXPECT_EQ(limiter.Evicted(), 1u);
  EXPECT_FALSE(limiter.Fail("running"));  // its count is kept: the fifth failure locks
  EXPECT_FALSE(limiter.Fail("running"));
  EXPECT_FALSE(limiter.Fail("running"));
  EXPECT_TRUE(limiter.Fail("running"));
}

TEST(AntiBrute, AccountKeyJoinsNameAndAddress) { EXPECT_EQ(AccountBruteKey("bob", "10.0.0.7"), "bob-10.0.0.7"); }

}  // namespace
}  // namespace korvex
