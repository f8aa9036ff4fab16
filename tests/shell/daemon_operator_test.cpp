// The menu commands and the tick tasks as wired to a whole daemon.
#include <gtest/gtest.h>

#include "shell/daemon.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Members are built in declaration order, so d is built last, from the fake clock, the random
// source seeded with 7 and the fresh temporary directory.
struct DaemonFixture : ::testing::Test {
  test::FakeClock clock;
  SeededRandom random{7};
  test::TempDir dir;
  Daemon d{clock, random, dir.path()};
};

// The reload task is started at the current tick with 90, and the clock then moves 91 s, so this
// single Timer call runs it and picks up a file written after the start. Uptime counts the 91 s
// from startTick, which shows as 1 minute.
TEST_F(DaemonFixture, TickReloadsListFilesQuietlyAndShowsUptime) {
  d.startTick = clock.tick;
  StartTask(d.tasks.listReload, 90, clock.tick);
  dir.Write("Black_IPs.txt", "10.0.0.* ; a network\r\n");
  clock.Advance(91 * 1000);
  d.handlers.Timer();
  EXPECT_TRUE(d.lists.BlackIps.Matches("10.0.0.5"));
  EXPECT_TRUE(d.view.Pane().empty()) << "the periodic reload never logs";
  EXPECT_EQ(d.view.Status(StatusPanel::Uptime), "Uptime: 0 d 00 h 01 m ");
}

// Reload reads White_IDs.txt, and the entry is then found as lower-case "alice". The hot-list menu
// entries write the in-memory entries to files, each line CRLF-ended.
TEST_F(DaemonFixture, ReloadAndHotListEntriesUseTheDaemonsLists) {
  MarkServiceStarted(d.view.Menu());
  d.settings.ExtGuard = true;
  d.settings.GuardMode = 2;
  dir.Write("White_IDs.txt", "Alice\r\n");
  EXPECT_TRUE(d.commands.Choose("Reload"));
  EXPECT_TRUE(d.lists.WhiteIds.Contains("alice"));
  d.lists.HotIds.Add("mallory");
  d.lists.HotHKeys.Add("00ff");
  d.commands.Choose("mi_hot_ids");
  d.commands.Choose("mi_hot_hkeys");
  EXPECT_EQ(dir.Read("Hot_IDs.txt"), "mallory\r\n");
  EXPECT_EQ(dir.Read("Hot_hKeys.txt"), "00ff\r\n");
}

}  // namespace
}  // namespace korvex
