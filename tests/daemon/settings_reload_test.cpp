// A reload of Korvex.ini on a running daemon: live keys take effect and are
// named, restart keys keep their value and are named, secrets are not shown,
// and a file that is gone changes nothing.
#include "daemon/settings_reload.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/settings_reload.h"
#include "daemon/daemon.h"
#include "daemon/startup.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

struct ReloadFixture : ::testing::Test {
  test::FakeClock clock;
  SeededRandom random{3};
  test::TempDir dir;
  Daemon d{clock, random, dir.path()};

  void SetUp() override {
    dir.Write("Korvex.ini", "[admin]\npassword=Old1\n[adv]\nMaxConnectionsPerIP=3\n");
    FormCreate(d);  // halts without a database; the settings are read all the same
    d.view.ClearPane();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const PaneLine& line : d.view.Pane()) out.push_back(line.text);
    return out;
  }
  bool Logged(const std::string& text) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
};

TEST_F(ReloadFixture, LiveKeysTakeEffectAndRestartKeysAreNamed) {
  const int metricsPort = test::FreeLoopbackPort();
  d.settings.Test = true;  // switched on from the menu; the file does not touch it
  dir.Write("Korvex.ini",
            "[Main]\nServerPort=2200\n[admin]\npassword=NewSecret9\n[adv]\nMaxConnectionsPerIP=9\n"
            "[log]\nall=1\nKeepDays=7\n[AntiBrute]\nMaxAttempts=2\n[Online]\nInterval=45\n"
            "[metrics]\nPort=" +
                std::to_string(metricsPort) + "\n");
  ReloadSettings(d);

  EXPECT_EQ(d.settings.ServerPort, 2104);
  EXPECT_EQ(d.settings.AdminPassword, "NewSecret9");
  EXPECT_EQ(d.settings.MaxConnectionsPerIP, 9);
  EXPECT_TRUE(d.settings.LogAll);
  EXPECT_EQ(d.settings.LogKeepDays, 7);
  EXPECT_EQ(d.settings.AntiBruteAccount.MaxAttempts, 2);
  EXPECT_TRUE(d.settings.Test);
  // What start-up built from them is built again.
  EXPECT_TRUE(d.view.Menu().Find("mi_LAll")->visible);
  EXPECT_TRUE(d.tasks.userCountRefresh.Running);
  EXPECT_EQ(d.tasks.userCountRefresh.Due, clock.tick + 45000);
  EXPECT_EQ(d.metrics.Port(), metricsPort);
  EXPECT_EQ(test::HttpGet(metricsPort, "/metrics").status, 200);
  EXPECT_TRUE(dir.Exists("log/all")) << "the next line went to the newly enabled file";

  EXPECT_TRUE(
      Logged("Korvex.ini reloaded, now in effect: [admin] password, [adv] MaxConnectionsPerIP, [log] all, "
             "[log] KeepDays, [AntiBrute] MaxAttempts, [Online] Interval, [metrics] Port"));
  EXPECT_TRUE(Logged("Korvex.ini changes that need a restart (still the old values): [Main] ServerPort"));
  for (const std::string& line : Lines()) EXPECT_EQ(line.find("NewSecret9"), std::string::npos) << line;

  // Read again unchanged: nothing more takes effect; the port still waits for a restart.
  d.view.ClearPane();
  ReloadSettings(d);
  EXPECT_FALSE(Logged("Korvex.ini reloaded: nothing changed"));
  EXPECT_TRUE(Logged("Korvex.ini changes that need a restart (still the old values): [Main] ServerPort"));
  // The file back as the daemon started with it, the metrics port off again.
  dir.Write("Korvex.ini",
            "[admin]\npassword=NewSecret9\n[adv]\nMaxConnectionsPerIP=9\n[log]\nall=1\nKeepDays=7\n"
            "[AntiBrute]\nMaxAttempts=2\n[Online]\nInterval=45\n");
  d.view.ClearPane();
  ReloadSettings(d);
  EXPECT_TRUE(Logged("Korvex.ini reloaded, now in effect: [metrics] Port"));
  EXPECT_EQ(d.metrics.Port(), 0);
  d.view.ClearPane();
  ReloadSettings(d);
  EXPECT_TRUE(Logged("Korvex.ini reloaded: nothing changed"));
}

TEST_F(ReloadFixture, AMissingFileKeepsTheRunningSettings) {
  std::remove(dir.File("Korvex.ini").c_str());
  ReloadSettings(d);
  EXPECT_EQ(d.settings.AdminPassword, "Old1");
  EXPECT_TRUE(Logged("Korvex.ini is missing (" + dir.File("Korvex.ini") + "): the running settings are kept"));
}

// Every row of the table, whatever its type: a changed live value is copied
// into the running record, a changed restart value only named, and no other key moves.
TEST(ApplyReloadedSettings, EachRowFollowsItsApplyColumn) {
  for (const SettingDef& def : SettingsTable()) {
    SCOPED_TRACE(SettingName(def));
    TSettings running, fresh;
    SettingsAsRead asRead = SnapshotSettings(running);
    std::visit(
        [](auto* p) {
          using V = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<V, std::string>) {
            *p += "x";
          } else if constexpr (std::is_same_v<V, bool>) {
            *p = !*p;
          } else if constexpr (std::is_same_v<V, double>) {
            *p += 1;
          } else {
            *p ^= 1;
          }
        },
        def.field(fresh));
    const SettingsDelta delta = ApplyReloadedSettings(fresh, running, asRead);
    const bool live = def.apply == Apply::Live;
    EXPECT_EQ(delta.applied, live ? std::vector<const SettingDef*>{&def} : std::vector<const SettingDef*>{});
    EXPECT_EQ(delta.restart, live ? std::vector<const SettingDef*>{} : std::vector<const SettingDef*>{&def});
    EXPECT_EQ(SettingValueText(running, def, true) == SettingValueText(fresh, def, true), live);
    EXPECT_EQ(SnapshotSettings(running) == SnapshotSettings(fresh), live);
  }
}

}  // namespace
}  // namespace korvex
