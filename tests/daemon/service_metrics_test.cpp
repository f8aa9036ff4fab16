// The figures only the main thread may read reach the endpoint's thread
// through the gauge board: fresh when the main thread answers, the last ones
// after a bounded wait when it does not, one request open at a time.
#include "daemon/service_metrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "db/catalogue.h"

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
  // A statement shows once it has run or failed.
  EXPECT_EQ(text.find("statement=\"SEL_Account\""), std::string::npos);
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

}  // namespace
}  // namespace korvex
