// Play-key table: replacement, lifetime, matching rules and purge.
#include "session/auth_keys.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace korvex {
namespace {

// Hands out 1000, 1001, ... as 32-bit keys.
class CountingRandom final : public RandomSource {
 public:
  // Writes the counter's bytes low first, repeating every four bytes, so a 4-byte request yields
  // the counter in little-endian order. Each call uses the next counter value.
  void Fill(uint8_t* out, size_t size) override {
    uint32_t v = next_++;
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (i % 4)));
  }

 private:
  uint32_t next_ = 1000;
};

struct AuthKeysTest : testing::Test {
  test::FakeClock clock;
  CountingRandom random;
  // Gives the table a lifetime of 10 seconds, which the clamp test shows becomes 10 000 ms.
  TAuthKeys keys{clock, random, 10};
};

TEST_F(AuthKeysTest, SecondGrantForTheSameUidInvalidatesTheFirst) {
  // With 0 as the last argument the two returned keys differ, while the lifetime test shows a
  // nonzero value (555) is returned as given.
  const int32_t first = keys.AddKey(7, "Bob", 111, 2, 0);
  // The same uid under a differently cased account replaces the first entry, so the table holds
  // one key.
  const int32_t second = keys.AddKey(7, "bob", 222, 2, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(keys.Keys().size(), 1u);
  EXPECT_FALSE(keys.CheckKey(7, "bob", 111, 2, first));
  EXPECT_TRUE(keys.CheckKey(7, "bob", 222, 2, second));
}

TEST_F(AuthKeysTest, KeyIsValidForItsLifetimeAndCanBeConfirmedRepeatedly) {
  const int32_t key = keys.AddKey(7, "bob", 111, 2, 555);
  EXPECT_EQ(key, 555);
  clock.AdvanceTime(9'000);
  EXPECT_TRUE(keys.CheckKey(7, "bob", 111, 2, key));
  EXPECT_TRUE(keys.CheckKey(7, "bob", 111, 2, key));
  clock.AdvanceTime(1'000);  // exactly the lifetime
  // The bound is inclusive: a key aged exactly 10 000 ms still passes, and one second more fails.
  EXPECT_TRUE(keys.CheckKey(7, "bob", 111, 2, key));
  clock.AdvanceTime(1'000);
  EXPECT_FALSE(keys.CheckKey(7, "bob", 111, 2, key));
}

TEST_F(AuthKeysTest, KeyDatedInTheFutureFails) {
  const int32_t key = keys.AddKey(7, "bob", 111, 2, 555);
  // Moving the clock back makes the key's age negative, and a negative age is rejected.
  clock.AdvanceTime(-1'000);  // the clock was set back
  EXPECT_FALSE(keys.CheckKey(7, "bob", 111, 2, key));
}

TEST_F(AuthKeysTest, EveryFieldMustMatch) {
  const int32_t key = keys.AddKey(7, "bob", 111, 2, 555);
  struct Case {
    int32_t uid;
    const char* account;
    int32_t session;
    int32_t server;
    int32_t key;
    bool ok;
  };
  const Case cases[] = {
      {7, "bob", 111, 2, key, true},      {7, "BoB", 111, 2, key, true},   // account compared without case
      {7, "alice", 111, 2, key, false},   {8, "bob", 111, 2, key, false},  // no entry for the uid
      {7, "bob", 112, 2, key, false},                                      // another session
      {7, "bob", 111, 3, key, false},                                      // confirmed by another world server
      {7, "bob", 111, 2, key + 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys.CheckKey(c.uid, c.account, c.session, c.server, c.key), c.ok)
        << c.uid << ' ' << c.account << ' ' << c.session << ' ' << c.server;
  }
  // Only 0 succeeds for the table's single entry; -1 and 1 fail even with every other field
  // matching.
  EXPECT_FALSE(keys.CheckKeyAt(-1, "bob", 111, 2, key));
  EXPECT_FALSE(keys.CheckKeyAt(1, "bob", 111, 2, key));
  EXPECT_TRUE(keys.CheckKeyAt(0, "bob", 111, 2, key));
}

TEST(AuthKeys, ConstructorClampsTheLifetime) {
  test::FakeClock clock;
  SeededRandom random(1);
  // Seconds below 1 become 1000 ms, and seconds above 59 become 59 000 ms.
  const std::pair<int, int64_t> cases[] = {{-5, 1000},   {0, 1000},    {1, 1000},     {10, 10'000},
                                           {59, 59'000}, {60, 59'000}, {1000, 59'000}};
  for (const auto& [seconds, ms] : cases) {
    TAuthKeys table(clock, random, seconds);
    EXPECT_EQ(table.LifetimeMs(), ms) << seconds;
  }
}

TEST_F(AuthKeysTest, PurgeRunsInsideAddKeyAtMostEveryThreeMinutes) {
  keys.AddKey(1, "a", 1, 1, 11);  // first AddKey purges and schedules the next purge in 3 minutes
  clock.AdvanceTime(60'000);
  // At 60 000 ms the purge is not due until 180 000 ms, so uid 1's key, already past its 10 s
  // lifetime, stays in the table.
  keys.AddKey(2, "b", 2, 1, 22);  // the expired key of uid 1 stays: no purge due
  EXPECT_EQ(keys.Keys().size(), 2u);
  // The entry is still present but fails, so expiry is checked at lookup whether or not a purge
  // has run.
  EXPECT_FALSE(keys.CheckKey(1, "a", 1, 1, 11));
  clock.AdvanceTime(121'000);
  // At 181 000 ms the purge is due; the keys of uid 1 (aged 181 000 ms) and uid 2 (aged 121 000
  // ms) have expired and are dropped.
  keys.AddKey(3, "c", 3, 1, 33);  // purge: only the fresh key survives
  ASSERT_EQ(keys.Keys().size(), 1u);
  EXPECT_EQ(keys.Keys()[0].Uid, 3);
  EXPECT_TRUE(keys.CheckKey(3, "c", 3, 1, 33));
}

}  // namespace
}  // namespace korvex
