// Shared helpers: masks, interval timer, text helpers, XorSum, the pooled CSPRNG.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "base/interval_timer.h"
#include "base/mask.h"
#include "base/random.h"
#include "base/text.h"
#include "crypto/xor_sum.h"

namespace korvex {
namespace {

// Drawn from a pool, no byte is handed out twice: small draws across many
// refills, from several threads at once, and large draws past the pool, are
// all different from each other.
TEST(CsprngRandom, PooledDrawsNeverRepeat) {
  CsprngRandom random;
  std::vector<std::vector<uint64_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& values : drawn) {
    threads.emplace_back([&random, &values] {
      for (int i = 0; i < 2000; ++i) {
        uint64_t value = 0;
        random.Fill(reinterpret_cast<uint8_t*>(&value), sizeof value);
        values.push_back(value);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint64_t> seen;
  for (const auto& values : drawn) seen.insert(values.begin(), values.end());
  std::vector<uint8_t> large(4096);
  random.Fill(large.data(), large.size());
  for (size_t i = 0; i < large.size(); i += 8) {
    uint64_t value = 0;
    std::memcpy(&value, large.data() + i, 8);
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 4u * 2000u + 4096u / 8u);
}

TEST(Mask, Table) {
  struct Case {
    const char* text;
    const char* list;
    bool match;
  };
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.*", true},
      {"10.0.1.5", "10.0.0.*", false},
      {"10.0.0.5", "192.168.*, 10.0.0.?", true},
      {"10.0.0.55", "10.0.0.?", false},
      {"", "", false},  // empty list
      {"", "*", true},
      {"a", ",", false},  // only empty masks: match only empty text
      {"", " , ", true},
      {"ADMIN", "admin", true},  // case-insensitive
      {"Ab7", "[a-c]b[0-9]", true},
      {"Ad7", "[a-c]b[0-9]", false},
      {"x", "[!a-c]", true},
      {"b", "[!a-c]", false},
      {"B", "[a-c]", true},
      {"a", "[a", false},    // malformed: matches nothing
      {"a", "[a, a", true},  // a malformed piece does not spoil the others
      {"abcabcabd", "*abd", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*c", false},
      {"]", "[]]", true},
      {"1.2.3.4", "*.*.*.*", true},
      // Pieces lose control characters at both ends too (line ends, NULs from files).
      {"1.2.3.4", "9.9.9.9,\r1.2.3.4\r", true},
      {"1.2.3.4", "\t\x01 1.2.3.4 \x1f", true},
      {"1.2.3.4", "1.2.3.4\x7f", false},  // DEL is not a control character to trim
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesMaskList(c.text, c.list), c.match) << '"' << c.text << "\" vs \"" << c.list << '"';
  }
  EXPECT_TRUE(MatchesMaskList("\x9d", std::string_view("\x01\0\0\x9d", 4)));  // NULs trimmed as well
}

TEST(IntervalTimer, StartFiresAtOnceThenEveryPeriodFromTheDueTime) {
  TIntervalTimer t{0, 10, false};
  EXPECT_TRUE(IntervalElapsed(t, true, 5000));
  EXPECT_EQ(t.Due, 15000u);
  EXPECT_FALSE(IntervalElapsed(t, false, 15000));  // not later than Due
  EXPECT_TRUE(IntervalElapsed(t, false, 15500));
  EXPECT_EQ(t.Due, 25000u);  // advanced from the due time, not from now
}

TEST(IntervalTimer, PeriodZeroNeverRunsAndStopping) {
  TIntervalTimer t{0, 0, false};
  EXPECT_FALSE(IntervalElapsed(t, true, 1));
  EXPECT_FALSE(t.Running);
  TIntervalTimer u{0, 5, false};
  EXPECT_FALSE(IntervalElapsed(u, false, 999999));  // never started
}

TEST(IntervalTimer, LongPeriodsFireExactlyAcrossTwoToThe31And32Ms) {
  constexpr uint64_t k2e31 = uint64_t{1} << 31;
  constexpr uint64_t k2e32 = uint64_t{1} << 32;
  constexpr int32_t kDay = 24 * 3600;
  struct Case {
    const char* name;
    uint64_t start;
    int32_t periodSeconds;
  };
  const Case cases[] = {
      {"30 s across 2^31", k2e31 - 5000, 30},
      {"30 s across 2^32", k2e32 - 5000, 30},
      {"25 days from start-up", 1000, 25 * kDay},
      {"30-day autoban from start-up", 1000, 30 * kDay},
      {"30-day autoban across 2^32", k2e32 - 10000, 30 * kDay},
      {"60 days across both", k2e31 - 10000, 60 * kDay},
      {"largest accepted period", k2e32 - 10000, std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    const uint64_t periodMs = uint64_t(c.periodSeconds) * 1000;
    TIntervalTimer t;
    t.Period = c.periodSeconds;
    EXPECT_TRUE(IntervalElapsed(t, true, c.start)) << c.name;
    // Quiet for the whole period, whatever the width of the numbers on the way.
    for (const uint64_t at : {c.start + 10000, c.start + periodMs / 2, c.start + periodMs}) {
      EXPECT_FALSE(IntervalElapsed(t, false, at)) << c.name << " at +" << at - c.start;
    }
    EXPECT_TRUE(IntervalElapsed(t, false, c.start + periodMs + 1)) << c.name;
    EXPECT_EQ(t.Due, c.start + 2 * periodMs) << c.name;
    EXPECT_FALSE(IntervalElapsed(t, false, c.start + 2 * periodMs)) << c.name;
    EXPECT_TRUE(IntervalElapsed(t, false, c.start + 2 * periodMs + 1)) << c.name;
  }
}

TEST(Text, SanitizeText) {
  EXPECT_EQ(SanitizeText("ab'c`d\x1f\x7f\xc0 ~"), "ab?c?d??? ~");
  EXPECT_EQ(SanitizeText(""), "");
}

TEST(Text, HexToBytes) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"6b60", {0x6b, 0x60}},
      {"6B 60\r\nff", {0x6b, 0x60, 0xff}},
      {"6b6", {}},     // odd digit count
      {"6g", {}},      // not a digit
      {"6b\t60", {}},  // tab is not skipped
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(HexToBytes(c.text), c.bytes) << c.text;
  EXPECT_EQ(HexToBytes(std::string(30, 'a')).size(), 15u);
}

TEST(Text, BytesToHexIsLowercase) { EXPECT_EQ(BytesToHex({0x00, 0xAB, 0x7f}), "00ab7f"); }

TEST(XorSumTest, WordsLittleEndianTrailingBytesIgnored) {
  EXPECT_EQ(XorSum(Bytes{}), 0u);
  EXPECT_EQ(XorSum(Bytes{1, 2, 3}), 0u);
  EXPECT_EQ(XorSum(Bytes{1, 2, 3, 4}), 0x04030201u);
  EXPECT_EQ(XorSum(Bytes{1, 2, 3, 4, 1, 2, 3, 4, 9}), 0u);
  EXPECT_EQ(XorSum(Bytes{0xff, 0, 0, 0, 0, 0xff, 0, 0}), 0xffffu);
}

}  // namespace
}  // namespace korvex
