// Histogram buckets and the two written forms of the figures: the exposition
// text a Prometheus scraper parses and the operator's listing.
#include "base/metric_families.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// Bounds are in nanoseconds and are written in seconds in the exposition, as le="0.001" and
// le="0.01"; the 2 is the count of bounds in use.
constexpr BucketBounds kSmall{{1'000'000, 10'000'000}, 2};  // 1 ms, 10 ms

// Bounds are inclusive: 1,000,000 ns lands in the first bucket and 1,000,001 ns in the second.
// Anything above the last bound, up to 2^62, is counted only by +Inf. The sum stays in
// nanoseconds.
TEST(Histogram, ValuesFallIntoTheFirstBucketWhoseBoundHoldsThem) {
  struct Case {
    uint64_t ns;
    std::array<uint64_t, 3> cumulative;  // le 0.001, le 0.01, +Inf
  };
  const Case cases[] = {
      {0, {1, 1, 1}},         {1'000'000, {1, 1, 1}},  // on the bound: that bucket
      {1'000'001, {0, 1, 1}}, {10'000'000, {0, 1, 1}}, {10'000'001, {0, 0, 1}}, {UINT64_C(1) << 62, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    Histogram h(kSmall);
    h.Observe(c.ns);
    const Histogram::Reading r = h.Read();
    EXPECT_EQ(r.cumulative[0], c.cumulative[0]) << c.ns;
    EXPECT_EQ(r.cumulative[1], c.cumulative[1]) << c.ns;
    EXPECT_EQ(r.cumulative[2], c.cumulative[2]) << c.ns;
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.sumNs, c.ns);
  }
}

TEST(Histogram, ReadingIsCumulativeAndSums) {
  Histogram h(kSmall);
  // 500,000 and 700,000 fall under 1 ms, 2,000,000 falls under 10 ms, and 50,000,000 falls only
  // under +Inf, giving cumulative counts of 2, 3 and 4. The sum is 53,200,000 ns.
  for (uint64_t ns : {500'000u, 700'000u, 2'000'000u, 50'000'000u}) h.Observe(ns);
  const Histogram::Reading r = h.Read();
  EXPECT_EQ(r.cumulative[0], 2u);
  EXPECT_EQ(r.cumulative[1], 3u);
  EXPECT_EQ(r.cumulative[2], 4u);
  EXPECT_EQ(r.count, 4u);
  EXPECT_EQ(r.sumNs, 53'200'000u);
}

std::vector<MetricFamily> SampleFamilies() {
  // The help text and a label value carry a backslash, double quotes and a newline to exercise
  // escaping; the gauge's single sample has an empty label.
  MetricFamily counter{"demo_logins_total", "Logins\\by \"outcome\"\nsecond line", MetricType::Counter, {}, {}};
  counter.samples.push_back({Label("outcome", "success"), 12});
  counter.samples.push_back({Label("outcome", "odd\"va\\l\nue"), 0});
  MetricFamily gauge{"demo_up", "Up", MetricType::Gauge, {{"", 1}}, {}};
  MetricFamily histogram{"demo_seconds", "Timings", MetricType::Histogram, {}, {}};
  Histogram h(kSmall);
  h.Observe(500'000);
  h.Observe(2'000'000);
  histogram.histograms.push_back({Label("statement", "SEL_Account"), h.Read()});
  return {counter, gauge, histogram};
}

// HELP text escapes the backslash and the newline but keeps double quotes, while label values
// escape all three. A histogram series writes one _bucket line per bound plus +Inf, with le after
// its own labels. It then writes _sum in seconds (500,000 + 2,000,000 ns gives 0.0025) and _count.
TEST(ExpositionText, WritesHelpTypeSamplesAndHistogramSeries) {
  EXPECT_EQ(ExpositionText(SampleFamilies()),
            "# HELP demo_logins_total Logins\\\\by \"outcome\"\\nsecond line\n"
            "# TYPE demo_logins_total counter\n"
            "demo_logins_total{outcome=\"success\"} 12\n"
            "demo_logins_total{outcome=\"odd\\\"va\\\\l\\nue\"} 0\n"
            "# HELP demo_up Up\n"
            "# TYPE demo_up gauge\n"
            "demo_up 1\n"
            "# HELP demo_seconds Timings\n"
            "# TYPE demo_seconds histogram\n"
            "demo_seconds_bucket{statement=\"SEL_Account\",le=\"0.001\"} 1\n"
            "demo_seconds_bucket{statement=\"SEL_Account\",le=\"0.01\"} 2\n"
            "demo_seconds_bucket{statement=\"SEL_Account\",le=\"+Inf\"} 2\n"
            "demo_seconds_sum{statement=\"SEL_Account\"} 0.0025\n"
            "demo_seconds_count{statement=\"SEL_Account\"} 2\n");
}

// The mean is 2,500,000 ns over 2 observations, which is 1.25 ms. One of the two observations sits
// in the first bucket, enough for the median, while p99 needs both and so reaches the 10 ms bound.
// An unlabelled sample shows "-", and label text is padded so the values line up.
TEST(OperatorText, GivesEachFamilyAHeadingAndHistogramsTheirMedianAndP99Buckets) {
  const std::string text = OperatorText(SampleFamilies());
  EXPECT_NE(text.find("Up (demo_up)\n  -"), std::string::npos) << text;
  EXPECT_NE(text.find("outcome=\"success\"                        12\n"), std::string::npos) << text;
  EXPECT_NE(text.find("count 2, mean 1.25 ms, median <= 1 ms, p99 <= 10 ms"), std::string::npos) << text;
  // Families with nothing to show are left out.
  EXPECT_EQ(OperatorText({MetricFamily{"empty_total", "Nothing", MetricType::Counter, {}, {}}}), "");
}

// Counted over two minutes: counters and histogram counts with their rate, gauges without.
TEST(OperatorText, CountsShowTheirRatePerMinute) {
  // Over 120 seconds, 12 logins give 6.0/min and 2 histogram observations give 1.0/min; the gauge
  // gets no rate.
  const std::string text = OperatorText(SampleFamilies(), 120);
  EXPECT_NE(text.find("outcome=\"success\"                        12 (6.0/min)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Up (demo_up)\n  -                                        1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("count 2 (1.0/min), mean 1.25 ms"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvex
