// Session reset.
#include "session/session.h"

#include <gtest/gtest.h>

#include "base/random.h"

namespace korvex {
namespace {

// Returns all ones first, then counts, to show the reset never hands out 2^32 - 1.
class AllOnesFirst final : public RandomSource {
 public:
  // The first four calls fill every byte with 0xFF, whatever the size. From the fifth call on,
  // each byte is the call count cut to a byte, for example 0x04 on the fifth call.
  void Fill(uint8_t* out, size_t size) override {
    for (size_t i = 0; i < size; ++i) out[i] = calls_ < 4 ? 0xFF : static_cast<uint8_t>(calls_);
    ++calls_;
  }

 private:
  // Counts Fill calls starting from 0, so calls 0 to 3 are the all-ones ones.
  int calls_ = 0;
};

// Every field is set away from its default. After the reset, the session fields are back to
// defaults and ConnectTick takes the passed tick, while Ip, LoginFlag and AwaitMore keep their
// values.
TEST(ResetSession, StartsAFreshSessionAndKeepsTransportFields) {
  TClient c;
  c.Account = "bob";
  c.Password = "pw";
  c.Uid = 42;
  c.LastOpcode = 0x02;
  c.WorldId = 3;
  c.Trader = c.TraderPaid = c.Tester = true;
  c.SpecialGates = 7;
  c.Guard.Present = c.Guard.HackAttempt = true;
  c.Guard.hKey = "0011";
  c.Guard.CheatSum = 9;
  c.Ip = "10.0.0.1";
  c.LoggedIn = false;
  c.LoginFlag = 5;
  c.AwaitMore = true;
  SeededRandom random(1);
  ResetSession(c, random, 12345);
  EXPECT_TRUE(c.Account.empty());
  EXPECT_TRUE(c.Password.empty());
  EXPECT_EQ(c.Uid, 0);
  // LastOpcode resets to 0xFF, not to zero.
  EXPECT_EQ(c.LastOpcode, 0xFF);
  EXPECT_EQ(c.WorldId, 0);
  EXPECT_EQ(c.ConnectTick, 12345u);
  EXPECT_FALSE(c.Trader || c.TraderPaid || c.Tester);
  EXPECT_EQ(c.SpecialGates, 0);
  EXPECT_FALSE(c.Guard.Present || c.Guard.HackAttempt);
  EXPECT_TRUE(c.Guard.hKey.empty());
  EXPECT_EQ(c.Guard.CheatSum, 0);
  EXPECT_EQ(c.Ip, "10.0.0.1");
  EXPECT_EQ(c.LoginFlag, 5);
  EXPECT_TRUE(c.AwaitMore);
}

// Even when the first four draws are all ones, the session id must not be 0xFFFFFFFF.
TEST(ResetSession, SessionIdIsNeverAllOnes) {
  TClient c;
  AllOnesFirst random;
  ResetSession(c, random, 0);
  EXPECT_NE(c.SessionId, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace korvex
