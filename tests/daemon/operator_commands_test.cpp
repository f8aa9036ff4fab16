// The menu commands: each handler's effect, the show/check rules applied when
// menus open, dispatch that honours hidden and disabled entries.
#include "daemon/operator_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "base/operator_view.h"
#include "base/settings.h"
#include "support/fake_clock.h"
#include "support/fake_operator_actions.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using FakeActions = test::FakeOperatorActions;

// Records each open as its kind followed by the path or address. Tests can then check what would
// be opened without opening anything.
class RecordingOpener final : public ShellOpener {
 public:
  void OpenFile(const std::string& path) override { opened.push_back("file " + path); }
  void OpenFolder(const std::string& path) override { opened.push_back("folder " + path); }
  void OpenAddress(const std::string& address) override { opened.push_back("address " + address); }
  std::vector<std::string> opened;
};

// In SetUp the menu is marked as started and the server is enabled, so service entries run and
// miServer starts by disabling.
struct CommandsFixture : ::testing::Test {
  test::FakeClock clock;
  test::TempDir dir;
  TSettings settings;
  OperatorView view;
  EventLog log{clock, view};
  FakeActions actions{dir};
  RecordingOpener opener;
  // List and report files are looked up in dir.path(), which is the folder opened by
  // Workingdirectory1.
  OperatorCommands commands{settings, view, log, actions, dir.path()};

  void SetUp() override {
    commands.SetShellOpener(&opener);
    MarkServiceStarted(view.Menu());
    settings.ServerEnabled = true;
  }
  std::vector<std::string> PaneTexts() const {
    std::vector<std::string> out;
    for (const PaneLine& line : view.Pane()) out.push_back(line.text);
    return out;
  }
  // The result of Find is dereferenced without a check, so the component must exist in the menu.
  const MenuItem& Item(const char* component) const { return *view.Menu().Find(component); }
};

TEST_F(CommandsFixture, DisableThenEnableLogsBothLinesAndFlipsCaption) {
  // Choose returns true when the handler ran.
  EXPECT_TRUE(commands.Choose("miServer"));
  EXPECT_FALSE(settings.ServerEnabled);
  EXPECT_EQ(Item("miServer").caption, "Enable");
  EXPECT_TRUE(commands.Choose("miServer"));
  EXPECT_TRUE(settings.ServerEnabled);
  EXPECT_EQ(Item("miServer").caption, "Disable");
  EXPECT_THAT(PaneTexts(), ElementsAre("Attention! Now nobody can log in anymore!", "Ready to serve!"));
  // The disable line is shown in red and the enable line in blue.
  EXPECT_EQ(view.Pane()[0].colour, kRed);
  EXPECT_EQ(view.Pane()[1].colour, kBlue);
}

TEST(CommandsBeforeStartTest, ServiceEntriesCannotBeChosenButOptionsCan) {
  test::FakeClock clock;
  test::TempDir dir;
  TSettings settings;
  OperatorView view;
  EventLog log{clock, view};
  FakeActions actions{dir};
  // MarkServiceStarted is never called here, so service entries are refused while the options
  // entries still run.
  OperatorCommands commands{settings, view, log, actions, dir.path()};
  EXPECT_FALSE(commands.Choose("miServer"));
  EXPECT_FALSE(commands.Choose("miReloadWorlds"));
  EXPECT_FALSE(settings.ServerEnabled);
  EXPECT_THAT(actions.calls, IsEmpty());
  EXPECT_TRUE(commands.Choose("miTestMode"));
  EXPECT_TRUE(settings.Test);
}

TEST_F(CommandsFixture, TestModeShowsTestIdsAndCheckMarkOnlyWhenMenusOpen) {
  commands.Choose("miTestMode");
  EXPECT_TRUE(settings.Test);
  // Choosing test mode only flips the flag. Opening miOptions refreshes the check mark and opening
  // Options1 refreshes the Test IDs visibility.
  EXPECT_FALSE(Item("miTestMode").checked);  // not until the submenu opens
  commands.Opening("miOptions");
  EXPECT_TRUE(Item("miTestMode").checked);
  commands.Opening("Options1");
  EXPECT_TRUE(Item("miTestIDs").visible);

  commands.Choose("miTestMode");
  // miTestIDs stays visible after test mode is switched off, until Options1 opens again.
  EXPECT_TRUE(Item("miTestIDs").visible);
  commands.Opening("Options1");
  EXPECT_FALSE(Item("miTestIDs").visible);
  commands.Opening("miOptions");
  EXPECT_FALSE(Item("miTestMode").checked);
  EXPECT_THAT(PaneTexts(), IsEmpty());  // test mode is switched silently
}

TEST_F(CommandsFixture, DebugTogglesFlagAndCheckMark) {
  commands.Choose("mi_Debug");
  EXPECT_TRUE(settings.DebugMode);
  EXPECT_TRUE(Item("mi_Debug").checked);
  commands.Choose("mi_Debug");
  EXPECT_FALSE(settings.DebugMode);
  EXPECT_FALSE(Item("mi_Debug").checked);
}

TEST_F(CommandsFixture, ReloadsAndCheaterCommandsDelegate) {
  // Each command hands off to its action in this order and opens nothing itself.
  for (const char* component : {"miReloadWorlds", "Reload", "miBlock", "Forgiveall1"}) commands.Choose(component);
  EXPECT_THAT(actions.calls, ElementsAre("servers", "lists", "block", "forgive"));
  EXPECT_THAT(opener.opened, IsEmpty());
}

TEST_F(CommandsFixture, ListFilesOpenOnlyWhenPresent) {
  dir.Write("Black_IPs.txt", "10.0.0.*\r\n");
  // An empty file still counts as present. The black hKeys and white IDs files do not exist, so
  // only two opens happen and nothing is logged.
  dir.Write("Test_IDs.txt", "");
  for (const char* component : {"opt_black_ips", "opt_black_hkeys", "opt_white_ids", "miTestIDs"}) {
    commands.Choose(component);
  }
  EXPECT_THAT(opener.opened, ElementsAre("file " + dir.File("Black_IPs.txt"), "file " + dir.File("Test_IDs.txt")));
  EXPECT_THAT(PaneTexts(), IsEmpty());
}

TEST_F(CommandsFixture, HotListsAreWrittenThenOpened) {
  commands.Choose("mi_hot_ids");
  commands.Choose("mi_hot_hkeys");
  // The hot lists are written first and then opened.
  EXPECT_THAT(actions.calls, ElementsAre("Hot_IDs.txt", "Hot_hKeys.txt"));
  EXPECT_THAT(opener.opened, ElementsAre("file " + dir.File("Hot_IDs.txt"), "file " + dir.File("Hot_hKeys.txt")));
}

TEST_F(CommandsFixture, ShowListOpensReportOnlyWhenWritten) {
  // If the cheaters report is not written, miShow opens nothing.
  actions.reportOk = false;
  commands.Choose("miShow");
  EXPECT_THAT(opener.opened, IsEmpty());
  actions.reportOk = true;
  commands.Choose("miShow");
  EXPECT_THAT(opener.opened, ElementsAre("file " + dir.File("cheaters.txt")));
}

TEST_F(CommandsFixture, FolderHomepageAndLogFiles) {
  std::filesystem::create_directory(dir.File("log"));
  log.Configure(dir.File("log"), {true, false, false});
  // Writes an auth line to the auth log file; no guard line is written, so mi_LGuard finds no file
  // to open.
  log.WriteLog("a login", kLogAuth);
  commands.Choose("Clear1");
  EXPECT_THAT(view.Pane(), IsEmpty());
  commands.Choose("mi_LAuth");   // the whole day's file although the pane is empty
  commands.Choose("mi_LGuard");  // not written: nothing to open
  commands.Choose("Workingdirectory1");
  commands.Choose("Homepage2");
  ASSERT_EQ(opener.opened.size(), 3u);
  EXPECT_EQ(opener.opened[0], "file " + log.FileName("auth"));
  // dir.Read takes a path relative to the temporary directory, so the directory prefix is cut off
  // the log file name.
  EXPECT_NE(dir.Read(log.FileName("auth").substr(dir.path().size())).find("a login"), std::string::npos);
  EXPECT_EQ(opener.opened[1], "folder " + dir.path());
  EXPECT_EQ(opener.opened[2], std::string("address ") + KORVEX_HOMEPAGE);
}

TEST_F(CommandsFixture, HiddenEntriesAndUnknownNamesAreNotRun) {
  // Hiding the parent miCheaters menu makes miBlock unchoosable even though miBlock itself stays
  // visible.
  view.Menu().SetVisible("miCheaters", false);  // the entry itself stays visible
  EXPECT_FALSE(commands.Choose("miBlock"));
  EXPECT_FALSE(commands.Choose("N3"));
  EXPECT_FALSE(commands.Choose("nothing"));
  // Run takes a handler name ending in "Click", not a component name.
  EXPECT_FALSE(commands.Run("nothingClick"));
  EXPECT_THAT(actions.calls, IsEmpty());
}

TEST_F(CommandsFixture, UnexpectedFailureIsReportedUnderHandlerName) {
  actions.serversThrow = true;
  // Choose still returns true. The exception thrown by the action is caught and reported under the
  // handler name, as "<component>Click".
  EXPECT_TRUE(commands.Choose("miReloadWorlds"));
  EXPECT_THAT(PaneTexts(), ElementsAre("Error in function 'miReloadWorldsClick' #0"));
}

}  // namespace
}  // namespace korvex
