// The timer tick: task order and schedules, user-count refresh per dialect,
// usage rows, quiet reloads, uptime text, failure ending the tick.
#include "daemon/periodic_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/log.h"
#include "base/operator_view.h"
#include "support/fake_clock.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;

struct Row {
  int id, users, maxUsers;
  friend bool operator==(const Row&, const Row&) = default;
};

class FakeServices final : public TickServices {
 public:
  void ProbeDatabase() override { calls.push_back("probe"); }
  void BlockAllCheaters() override {
    calls.push_back("block");
    if (blockThrows) throw std::runtime_error("database gone");
  }
  size_t WorldCount() const override { return worlds.size(); }
  TickWorld World(size_t index) const override { return worlds.at(index); }
  void SetWorldUsers(size_t index, int users) override { worlds.at(index).users = users; }
  int OnlineCount(int serverId) const override { return serverId == -1 ? 42 : serverId * 10; }
  void SendToServer(const Bytes& payload, size_t index) override { sent.emplace_back(payload, index); }
  void InsertUserCount(int serverId, int users, int maxUsers) override { rows.push_back({serverId, users, maxUsers}); }
  void LoadListFiles(bool quiet) override { calls.push_back(quiet ? "lists quiet" : "lists"); }
  void LoadServers(bool quiet) override { calls.push_back(quiet ? "servers quiet" : "servers"); }
  void CountPasswordForms() override { calls.push_back("password forms"); }

  std::vector<TickWorld> worlds;
  std::vector<std::string> calls;
  std::vector<std::pair<Bytes, size_t>> sent;
  std::vector<Row> rows;
  bool blockThrows = false;
};

struct TimerFixture : ::testing::Test {
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  FakeServices services;
  PeriodicTasks tasks;
  uint64_t startTick = clock.tick;

  void Tick(uint64_t advanceMs = 10000) {
    clock.Advance(advanceMs);
    Timer(tasks, services, view, log, clock.tick, startTick);
  }
  int Count(const std::string& call) const {
    return static_cast<int>(std::count(services.calls.begin(), services.calls.end(), call));
  }
};

TEST_F(TimerFixture, UptimePanelKeepsStartTextUntilFirstTick) {
  EXPECT_EQ(view.Status(StatusPanel::Uptime), "Uptime: ? d ?? h ?? m");
  Tick(0);
  EXPECT_EQ(view.Status(StatusPanel::Uptime), "Uptime: 0 d 00 h 00 m ");
  Tick(((1 * 24 + 2) * 60 + 3) * 60000u);
  EXPECT_EQ(view.Status(StatusPanel::Uptime), "Uptime: 1 d 02 h 03 m ");
}

TEST_F(TimerFixture, RunsDueTasksInFixedOrder) {
  StartTask(tasks.autoBlock, 3600, clock.tick);
  StartTask(tasks.listReload, 90, clock.tick);
  StartTask(tasks.registryReload, 90, clock.tick);
  StartTask(tasks.passwordForms, kPasswordFormsSeconds, clock.tick);
  Tick(3600 * 1000 + 1);
  EXPECT_THAT(services.calls, ElementsAre("probe", "block", "lists quiet", "servers quiet", "password forms"));
}

TEST_F(TimerFixture, UserCountFiveMinutesWritesOneRowPerEntryConnectedOrNot) {
  services.worlds = {{1, 1, false, 120, 1000}, {2, -1, false, 0, 0}, {3, 2, true, 7, 500}};
  StartTask(tasks.usageStats, 5 * 60, clock.tick);
  for (int i = 0; i < 29; ++i) Tick();  // 290 s: not yet due
  EXPECT_TRUE(services.rows.empty());
  Tick();  // 300 s is not later than due
  EXPECT_TRUE(services.rows.empty());
  Tick();
  EXPECT_THAT(services.rows, ElementsAre(Row{1, 120, 1000}, Row{2, 0, 0}, Row{3, 7, 500}));
  services.rows.clear();
  for (int i = 0; i < 30; ++i) Tick();  // the next run falls one period after the previous due time
  EXPECT_EQ(services.rows.size(), 3u);
}

TEST_F(TimerFixture, UserCountRefreshAsksNativeWorldsAndCountsEmulatorWorlds) {
  services.worlds = {{4, 3, false, 1, 1}, {5, -1, false, 9, 9}, {6, 1, true, 0, 0}};
  StartTask(tasks.userCountRefresh, 30, clock.tick);
  Tick(30001);
  ASSERT_EQ(services.sent.size(), 1u);
  EXPECT_EQ(services.sent[0].first, Bytes{0x02});
  EXPECT_EQ(services.sent[0].second, 0u);
  EXPECT_EQ(services.worlds[2].users, 60);  // the online registry's count for id 6
  EXPECT_EQ(services.worlds[1].users, 9);   // disconnected: untouched
}

TEST_F(TimerFixture, ZeroPeriodsNeverRun) {
  services.worlds = {{4, 3, false, 1, 1}};
  StartTask(tasks.userCountRefresh, 0, clock.tick);  // [Online] Interval 0
  StartTask(tasks.autoBlock, 0, clock.tick);         // autoban 0
  StartTask(tasks.usageStats, -5, clock.tick);
  for (int i = 0; i < 400; ++i) Tick();
  EXPECT_TRUE(services.sent.empty());
  EXPECT_TRUE(services.rows.empty());
  EXPECT_EQ(Count("block"), 0);
  EXPECT_EQ(Count("probe"), 400);  // the probe is asked on every tick and keeps its own schedule
}

TEST_F(TimerFixture, AutobanBlocksOncePerPeriod) {
  EXPECT_TRUE(StartTask(tasks.autoBlock, 3600, clock.tick));  // the start-up run
  for (int i = 0; i < 2 * 360 + 1; ++i) Tick();               // a little over two hours
  EXPECT_EQ(Count("block"), 2);
}

TEST_F(TimerFixture, MonthsOfUptimeWithAThirtyDayAutoban) {
  // Start-up a little before the tick count passes 2^32 ms; tick every minute for 61 days.
  clock.tick = (uint64_t{1} << 32) - 20000;
  startTick = clock.tick;
  EXPECT_TRUE(StartTask(tasks.autoBlock, 30 * 24 * 3600, clock.tick));  // the start-up run
  const int minutesPerDay = 24 * 60;
  for (int minute = 1; minute <= 61 * minutesPerDay; ++minute) {
    Tick(60000);
    if (minute == 30 * minutesPerDay) {
      EXPECT_EQ(Count("block"), 0) << "not before 30 days";
    }
    if (minute == 30 * minutesPerDay + 1) {
      EXPECT_EQ(Count("block"), 1) << "on the first tick after 30 days";
    }
  }
  EXPECT_EQ(Count("block"), 2);
  EXPECT_EQ(view.Status(StatusPanel::Uptime), "Uptime: 61 d 00 h 00 m ");
}

TEST_F(TimerFixture, RegistryReloadOfTwoSecondsRunsOnEveryTick) {
  StartTask(tasks.registryReload, 2, clock.tick);
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(Count("servers quiet"), 5);
}

TEST_F(TimerFixture, LateTickCatchesUpOneRunPerTick) {
  StartTask(tasks.listReload, 90, clock.tick);
  Tick(300 * 1000);  // due at 90 s; the main thread was busy until 300 s
  EXPECT_EQ(Count("lists quiet"), 1);
  Tick();  // 310 s: still behind (due 180 s)
  Tick();  // 320 s: still behind (due 270 s)
  EXPECT_EQ(Count("lists quiet"), 3);
  Tick();  // 330 s: due 360 s lies ahead again
  EXPECT_EQ(Count("lists quiet"), 3);
}

TEST_F(TimerFixture, FailureEndsTickReportsThreadMessageAndScheduleHasAdvanced) {
  services.blockThrows = true;
  StartTask(tasks.autoBlock, 3600, clock.tick);
  StartTask(tasks.listReload, 90, clock.tick);
  Tick(3600 * 1000 + 1);
  EXPECT_THAT(services.calls, ElementsAre("probe", "block"));
  ASSERT_FALSE(view.Pane().empty());
  EXPECT_EQ(view.Pane().back().text, "Error in function 'ThreadMessage' #0");
  EXPECT_EQ(view.Status(StatusPanel::Uptime), "Uptime: ? d ?? h ?? m");
  services.calls.clear();
  Tick();  // the next tick starts again at the probe; block is not due again
  EXPECT_THAT(services.calls, ElementsAre("probe", "lists quiet"));
}

}  // namespace
}  // namespace korvex
