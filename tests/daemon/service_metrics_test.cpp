// The figures only the main thread may read reach the endpoint's thread
// through the gauge board: fresh when the main thread answers, the last ones
// after a bounded wait when it does not, one request open at a time.
#include "daemon/service_metrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "db/catalogue.h"
#include "support/http_client.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

StateGauges Online(int accounts) {
  StateGauges g;
  g.onlineAccounts = accounts;
  return g;
}

TEST(StateGaugeBoard, MainThreadThatAnswersGivesFreshFigures) {
  std::atomic<int> collected{0};
  std::deque<std::function<void()>> queue;
  std::mutex mutex;
  StateGaugeBoard board(
      [&](std::function<void()> task) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(task));
      },
      [&] { return Online(++collected); });
  // A stand-in for the main thread that runs what was posted.
  std::atomic<bool> stop{false};
  std::thread main([&] {
    while (!stop) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (!queue.empty()) {
          task = std::move(queue.front());
          queue.pop_front();
        }
      }
      if (task) task();
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_EQ(board.Fresh(5s).onlineAccounts, 1);
  EXPECT_EQ(board.Fresh(5s).onlineAccounts, 2);  // every scrape asks anew
  stop = true;
  main.join();
}

TEST(StateGaugeBoard, StuckMainThreadCostsTheWaitAndGivesTheLastFigures) {
  int posts = 0;
  std::function<void()> pending;
  StateGaugeBoard board(
      [&](std::function<void()> task) {
        ++posts;
        pending = std::move(task);
      },
      [] { return Online(7); });
  board.Publish(Online(3));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(board.Fresh(100ms).onlineAccounts, 3);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(board.Fresh(10ms).onlineAccounts, 3);
  EXPECT_EQ(posts, 1);  // the open request is not posted twice

  pending();  // the main thread gets to it at last
  EXPECT_EQ(board.Fresh(0ms).onlineAccounts, 7);
  EXPECT_EQ(posts, 2);
}

// A scrape can tell figures the main thread did not answer for in time from
// fresh ones: each carries the age of what it shows.
TEST(StateGaugeBoard, FiguresCarryTheirAge) {
  std::function<void()> pending;
  StateGaugeBoard board([&](std::function<void()> task) { pending = std::move(task); }, [] { return Online(7); });
  board.Publish(Online(3));
  std::this_thread::sleep_for(200ms);
  const StateGauges stale = board.Fresh(50ms);
  EXPECT_EQ(stale.onlineAccounts, 3);
  EXPECT_GE(stale.ageSeconds, 0.25);
  pending();
  const StateGauges fresh = board.Fresh(0ms);
  EXPECT_EQ(fresh.onlineAccounts, 7);
  EXPECT_LT(fresh.ageSeconds, 0.2);
  const std::string text = ExpositionText(MetricFamilies(ServiceStats{}, stale, std::nullopt));
  EXPECT_GE(test::SampleValue(text, "korvex_state_age_seconds"), 0.25) << text;
}

// Every series whose labels come from a fixed set is there from the start at
// 0, so that the first event shows as a step from 0 (increase() and rate()
// see nothing of a series that appears with its first count).
TEST(MetricFamilies, EveryFixedSeriesIsExportedFromTheStartAtZero) {
  const std::string text = ExpositionText(MetricFamilies(ServiceStats{}, StateGauges{}, std::nullopt));
  std::vector<std::string> series = {
      R"(korvex_logins_total{outcome="exec_login"})",
      R"(korvex_refused_connections_total{cause="anti_dos"})",
      R"(korvex_guard_reports_total{result="rejected"})",
      R"(korvex_client_closes_total{reason="idle"})",
      R"(korvex_client_closes_total{reason="send_limit"})",
      R"(korvex_client_closes_total{reason="held_replies"})",
      R"(korvex_client_closes_total{reason="protocol"})",
      "korvex_world_link_overflows_total",
      R"(korvex_accept_failures_total{port="client"})",
      R"(korvex_accept_failures_total{port="world"})",
      "korvex_client_table_full_seconds_total",
      "korvex_anti_dos_switches_total",
      R"(korvex_db_reconnects_total{trigger="lost"})",
      R"(korvex_db_reconnects_total{trigger="probe"})",
      "korvex_login_dialogue_seconds_count",
      "korvex_client_capacity",
      "korvex_world_capacity",
      R"(korvex_limiter_entries{limiter="address",state="locked"})",
  };
  for (size_t id = 0; id < static_cast<size_t>(StatementId::kCount); ++id) {
    const std::string name = Statement(static_cast<StatementId>(id)).name;
    series.push_back("korvex_db_statement_seconds_count{statement=\"" + name + "\"}");
    series.push_back("korvex_db_statement_failures_total{statement=\"" + name + "\"}");
  }
  for (const std::string& s : series) EXPECT_EQ(test::SampleValue(text, s), 0) << s;
  // A login of half a millisecond lands in a bucket of its own.
  EXPECT_NE(text.find(R"(korvex_login_dialogue_seconds_bucket{le="0.0001"} 0)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(korvex_login_dialogue_seconds_bucket{le="0.0005"} 0)"), std::string::npos) << text;
}

TEST(MetricFamilies, WorldsAndLimitersAreLabelledFromFixedSets) {
  ServiceStats stats;
  StateGauges g;
  g.worlds = {{1, true, 120, 5000}, {7, false, 0, 0}, {3, true, 4, 100}};
  g.limiterLocked = {2, 0};
  g.limiterCounting = {5, 9};
  const std::string text = ExpositionText(MetricFamilies(stats, g, std::nullopt));
  for (const char* line : {"korvex_worlds_connected 2\n", "korvex_world_up{world=\"7\"} 0\n",
                           "korvex_world_players{world=\"1\"} 120\n", "korvex_world_player_limit{world=\"3\"} 100\n",
                           "korvex_limiter_entries{limiter=\"account\",state=\"locked\"} 2\n",
                           "korvex_limiter_entries{limiter=\"address\",state=\"counting\"} 9\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // Without process figures their families are left out rather than shown as zero.
  EXPECT_EQ(text.find("process_"), std::string::npos);
  stats.ObserveStatement(static_cast<size_t>(StatementId::SEL_Account), 40'000, true);
  stats.ObserveStatement(static_cast<size_t>(StatementId::UPD_Login), 0, false);
  const std::string after = ExpositionText(MetricFamilies(stats, g, std::nullopt));
  EXPECT_NE(after.find("korvex_db_statement_seconds_count{statement=\"SEL_Account\"} 1\n"), std::string::npos);
  EXPECT_NE(after.find("korvex_db_statement_failures_total{statement=\"UPD_Login\"} 1\n"), std::string::npos);
}

// The accounts by password form show once counted (with argon2id on), every form labelled.
TEST(MetricFamilies, PasswordFormsShowOnceCounted) {
  ServiceStats stats;
  EXPECT_EQ(ExpositionText(MetricFamilies(stats, StateGauges{}, std::nullopt)).find("korvex_password_forms"),
            std::string::npos);
  stats.passwordForms[static_cast<size_t>(PasswordForm::kArgon2id)] = 12;
  stats.passwordForms[static_cast<size_t>(PasswordForm::kLegacy)] = 30;
  stats.passwordFormsCounted = true;
  const std::string text = ExpositionText(MetricFamilies(stats, StateGauges{}, std::nullopt));
  for (const char* line : {"# TYPE korvex_password_forms gauge\n", "korvex_password_forms{form=\"argon2id\"} 12\n",
                           "korvex_password_forms{form=\"legacy\"} 30\n", "korvex_password_forms{form=\"sha1\"} 0\n",
                           "korvex_password_forms{form=\"unusable\"} 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

TEST(MetricFamilies, DatabaseWriterShowsItsDepthAndCommitTimes) {
  ServiceStats stats;
  stats.writerQueueDepth = 3;
  stats.dbCommit.Observe(2'000'000);
  const std::string text = ExpositionText(MetricFamilies(stats, StateGauges{}, std::nullopt));
  for (const char* line :
       {"# TYPE korvex_db_writer_queue_depth gauge\n", "korvex_db_writer_queue_depth 3\n",
        "# TYPE korvex_db_commit_seconds histogram\n", "korvex_db_commit_seconds_count 1\n",
        "korvex_db_commit_seconds_bucket{le=\"0.0025\"} 1\n", "korvex_db_commit_seconds_bucket{le=\"0.001\"} 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

// Without standby mode, or holding no term: no proof, no lease, no holder.
TEST(MetricFamilies, StandbyFiguresSayNoneWithoutATerm) {
  const std::string text = ExpositionText(MetricFamilies(ServiceStats{}, StateGauges{}, std::nullopt));
  EXPECT_EQ(test::SampleValue(text, "korvex_standby_fence_seconds"), 0);
  EXPECT_EQ(test::SampleValue(text, "korvex_standby_proof_age_seconds"), -1);
  EXPECT_EQ(test::SampleValue(text, "korvex_standby_lease_age_seconds"), -1);
  EXPECT_NE(text.find("# TYPE korvex_standby_holder_info gauge\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("korvex_standby_holder_info{"), std::string::npos) << text;
}

// Both hosts name the same holder: the active itself, the standby from the
// term row. The active's proof ages with figures the main thread was too
// busy to renew, so a stuck active shows its proof going stale.
TEST(MetricFamilies, StandbyFiguresShowTheHolderAndTheAges) {
  StandbyView active;
  active.role = ServiceRole::kActive;
  active.term = 7;
  active.proofAgeMs = 400;
  active.fenceMs = 3000;
  StandbyView standby;
  standby.term = 7;
  standby.holder = "alpha:4242";
  standby.leaseAgeMs = 1500;
  standby.fenceMs = 3000;
  StandbyView rechecking = active;
  rechecking.role = ServiceRole::kStandby;
  rechecking.rechecking = true;
  rechecking.proofAgeMs = -1;

  StateGauges g;
  g.standby = StandbyGaugesOf(active, "alpha:4242");
  g.ageSeconds = 2.5;
  std::string text = ExpositionText(MetricFamilies(ServiceStats{}, g, std::nullopt));
  EXPECT_DOUBLE_EQ(test::SampleValue(text, "korvex_standby_proof_age_seconds"), 2.9);
  EXPECT_EQ(test::SampleValue(text, "korvex_standby_fence_seconds"), 3);
  EXPECT_EQ(test::SampleValue(text, "korvex_standby_lease_age_seconds"), -1);
  EXPECT_EQ(test::SampleValue(text, R"(korvex_standby_holder_info{holder="alpha:4242"})"), 1) << text;

  g.standby = StandbyGaugesOf(standby, "beta:17");
  g.ageSeconds = 0;
  text = ExpositionText(MetricFamilies(ServiceStats{}, g, std::nullopt));
  EXPECT_EQ(test::SampleValue(text, "korvex_standby_proof_age_seconds"), -1);
  EXPECT_EQ(test::SampleValue(text, "korvex_standby_lease_age_seconds"), 1.5);
  EXPECT_EQ(test::SampleValue(text, R"(korvex_standby_holder_info{holder="alpha:4242"})"), 1) << text;

  // Stopped on a stale proof and asking again: the term is still its own, unproven.
  g.standby = StandbyGaugesOf(rechecking, "alpha:4242");
  text = ExpositionText(MetricFamilies(ServiceStats{}, g, std::nullopt));
  EXPECT_EQ(test::SampleValue(text, "korvex_standby_proof_age_seconds"), -1);
  EXPECT_EQ(test::SampleValue(text, R"(korvex_standby_holder_info{holder="alpha:4242"})"), 1) << text;
}

// The holder comes from a database row anyone with write access may have
// set: the scrape stays one line per series, valid UTF-8, and bounded.
TEST(MetricFamilies, AHostileHolderCannotBreakTheScrape) {
  StandbyView standby;
  standby.term = 3;
  const std::string forged = "x\"} 1\nkorvex_standby_role{role=\"active\"} 1\n\xff\xfe\t";
  standby.holder = forged + std::string(500, 'y');
  StateGauges g;
  g.standby = StandbyGaugesOf(standby, "beta:17");
  const std::string text = ExpositionText(MetricFamilies(ServiceStats{}, g, std::nullopt));
  const size_t at = text.find("\nkorvex_standby_holder_info{");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  EXPECT_EQ(line, R"(korvex_standby_holder_info{holder="x\"} 1?korvex_standby_role{role=\"active\"} 1????)" +
                      std::string(64 - forged.size(), 'y') + R"("} 1)");
  for (const char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << static_cast<int>(c);
  EXPECT_EQ(test::SampleValue(text, R"(korvex_standby_role{role="active"})"), 1) << "the default role only";
}

}  // namespace
}  // namespace korvex
