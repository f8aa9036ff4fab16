// The load generator's arithmetic: nearest-rank percentiles, tallies merged
// from the client threads, and the spread of the wrong-password logins.
#include <gtest/gtest.h>

#include <vector>

#include "load_options.h"
#include "load_runner.h"
#include "load_stats.h"

namespace korvex::load {
namespace {

// Nearest rank: the result is the sample at the 1-based rank ceil(p/100 * n), with no
// interpolation, and 0 when there are no samples; p99.5 of 100 gives rank ceil(99.5) = 100 and
// p0.1 gives rank 1.
TEST(LoadPercentile, NearestRankOverATable) {
  const std::vector<double> hundred = [] {
    std::vector<double> v;
    for (int i = 1; i <= 100; ++i) v.push_back(i);
    return v;
  }();
  struct Case {
    std::vector<double> sorted;
    double p;
    double expected;
  } cases[] = {
      {{}, 50, 0},            // no samples
      {{7}, 50, 7},           // one sample is every percentile
      {{7}, 99, 7},
      {{1, 2}, 50, 1},        // rank ceil(0.5 * 2) = 1
      {{1, 2, 3}, 50, 2},
      {{1, 2, 3, 4}, 90, 4},  // rank ceil(3.6) = 4, not an interpolated 3.7
      {hundred, 50, 50},
      {hundred, 90, 90},
      {hundred, 99, 99},
      {hundred, 99.5, 100},
      {hundred, 100, 100},
      {hundred, 0.1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Percentile(c.sorted, c.p), c.expected) << "p" << c.p << " of " << c.sorted.size() << " samples";
  }
}

TEST(LoadPercentile, SummaryIgnoresTheOrderSamplesArrivedIn) {
  LatencySamples samples;
  // Summarise sorts the samples, so arrival order is irrelevant: p90 of ten is rank 9, giving 9;
  // p99 is rank ceil(9.9) = 10; the mean is 55 / 10 = 5.5.
  for (double ms : {9.0, 1.0, 5.0, 3.0, 7.0, 2.0, 10.0, 4.0, 8.0, 6.0}) samples.Add(ms);
  const LatencySummary s = samples.Summarise();
  EXPECT_EQ(s.count, 10u);
  EXPECT_EQ(s.p50, 5);
  EXPECT_EQ(s.p90, 9);
  EXPECT_EQ(s.p99, 10);
  EXPECT_EQ(s.max, 10);
  EXPECT_DOUBLE_EQ(s.mean, 5.5);
  // An empty set reports zero count and zero max rather than failing.
  const LatencySummary none = LatencySamples{}.Summarise();
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.max, 0);
}

// Merge adds the counts, adds up the failures by reason text, pools the samples and end times, and
// keeps the later lastEndSeconds.
TEST(LoadTally, MergingThreadTalliesKeepsEveryCountSampleAndReason) {
  PhaseTally a, b;
  a.completed = 3;
  a.refusedAsAsked = 1;
  a.Fail("login: the daemon closed the connection");
  a.steps["login"].Add(1);
  a.dialogue.Add(4);
  a.lastEndSeconds = 2.5;
  a.endSeconds = {0.5, 1.0, 2.0, 2.5};
  b.completed = 2;
  b.Fail("login: the daemon closed the connection");
  b.Fail("init: no Init packet in time");
  b.steps["login"].Add(2);
  b.steps["play"].Add(3);
  b.dialogue.Add(6);
  b.lastEndSeconds = 1.5;
  b.endSeconds = {1.5, 0.2};

  PhaseTally all;
  all.Merge(a);
  all.Merge(b);
  EXPECT_EQ(all.completed, 5u);
  EXPECT_EQ(all.refusedAsAsked, 1u);
  EXPECT_EQ(all.FailureCount(), 3u);
  // Completed 5 + refused 1 + failed 3 = 9 attempted.
  EXPECT_EQ(all.Attempted(), 9u);
  EXPECT_EQ(all.failures.at("login: the daemon closed the connection"), 2u);
  EXPECT_EQ(all.failures.at("init: no Init packet in time"), 1u);
  EXPECT_EQ(all.steps.at("login").Count(), 2u);
  EXPECT_EQ(all.steps.at("play").Count(), 1u);
  EXPECT_EQ(all.dialogue.Summarise().max, 6);
  EXPECT_EQ(all.lastEndSeconds, 2.5) << "the phase's last end, whichever thread saw it";
  // Windows are half-open, so adjacent ones count each end once.
  EXPECT_EQ(all.EndedWithin(0, 1.0), 2u);
  // The pooled end times are 0.5, 1.0, 2.0, 2.5, 1.5 and 0.2: [0, 1.0) holds 0.5 and 0.2, [1.0,
  // 2.5) holds 1.0, 2.0 and 1.5, [2.5, 10) holds 2.5, and a reversed window holds none.
  EXPECT_EQ(all.EndedWithin(1.0, 2.5), 3u);
  EXPECT_EQ(all.EndedWithin(2.5, 10), 1u);
  EXPECT_EQ(all.EndedWithin(3, 2), 0u);
}

TEST(LoadOptions, EachClientHasItsOwnAddressPastTheFirst254) {
  struct Case {
    int index;
    const char* address;
  } cases[] = {
      {0, "127.0.1.1"}, {253, "127.0.1.254"}, {254, "127.0.2.1"}, {507, "127.0.2.254"}, {4999, "127.0.20.174"},
  };
  // The last octet is index % 254 + 1 and the third octet rises by index / 254: 4999 = 19 * 254 +
  // 173 gives 127.0.20.174.
  for (const Case& c : cases) EXPECT_EQ(SourceAddress("127.0.1", c.index), c.address) << c.index;
  // 300 = 1 * 254 + 46, so the third octet 200 becomes 201 and the last octet is 47.
  EXPECT_EQ(SourceAddress("10.9.200", 300), "10.9.201.47");
}

TEST(LoadTally, WrongPasswordTicketsHoldTheirShareInEveryPrefix) {
  for (double share : {0.0, 0.1, 0.25, 1.0 / 3, 0.5, 1.0}) {
    int wrong = 0;
    for (uint64_t ticket = 0; ticket < 1000; ++ticket) {
      wrong += WrongPasswordTicket(ticket, share) ? 1 : 0;
      // After n tickets, n * share of them (rounded down) were wrong: never a clump.
      const double due = static_cast<double>(ticket + 1) * share;
      // Together the two bounds force the count after n tickets to be floor(n * share), so wrong
      // logins are spread evenly rather than bunched.
      ASSERT_GT(wrong, due - 1 - 1e-9) << share << " @" << ticket;
      ASSERT_LE(wrong, due + 1e-9) << share << " @" << ticket;
    }
  }
  // At the extremes, share 1 makes the very first ticket wrong and share 0 makes it right.
  EXPECT_EQ(WrongPasswordTicket(0, 1.0), true);
  EXPECT_EQ(WrongPasswordTicket(0, 0.0), false);
}

}  // namespace
}  // namespace korvex::load
