// Remote-control commands: the same effects and the same availability as the
// menu entries they stand for, with logged lines and opened files in the reply.
#include "daemon/control_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/log.h"
#include "base/operator_view.h"
#include "base/settings.h"
#include "daemon/operator_commands.h"
#include "support/fake_clock.h"
#include "support/fake_operator_actions.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// The fixture wires one chain: commands act on the settings, view, log and fake actions rooted in
// the temporary directory, and control parses lines into calls on commands. The members must stay
// in this order, because each of log, actions, commands and control is built from members declared
// above it.
struct ControlFixture : ::testing::Test {
  test::FakeClock clock;
  test::TempDir dir;
  TSettings settings;
  OperatorView view;
  EventLog log{clock, view};
  test::FakeOperatorActions actions{dir};
  OperatorCommands commands{settings, view, log, actions, dir.path()};
  ControlCommands control{commands, view, settings};

  // The reply of a command that finishes at once.
  ControlReply Run(std::string_view line) {
    // Execute hands its reply to a callback. Run accepts only a reply delivered before Execute
    // returns; otherwise it fails the test and returns an empty reply.
    std::optional<ControlReply> reply;
    control.Execute(line, [&](ControlReply r) { reply = std::move(r); });
    EXPECT_TRUE(reply.has_value()) << line;
    return reply.value_or(ControlReply{});
  }

  // Marks the service started in the menu and turns the server on, the state most commands need
  // before they are available.
  void Started() {
    MarkServiceStarted(view.Menu());
    settings.ServerEnabled = true;
  }
};

TEST_F(ControlFixture, EnableAndDisableReportTheirLogLines) {
  Started();
  // The reply to disable is the log line it writes, stamped with the fake clock's time.
  ControlReply reply = Run("disable");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "[10:20:30] Attention! Now nobody can log in anymore!\n");
  EXPECT_FALSE(settings.ServerEnabled);
  // A second disable changes nothing and replies with a plain notice instead of a log line.
  EXPECT_EQ(Run("disable").text, "already disabled\n");
  // Spaces around the command are ignored.
  reply = Run("  enable ");
  EXPECT_EQ(reply.text, "[10:20:30] Ready to serve!\n");
  EXPECT_TRUE(settings.ServerEnabled);
  // Enabling also flips the server menu entry's caption back to Disable, as the menu entry itself
  // would.
  EXPECT_EQ(view.Menu().Find("miServer")->caption, "Disable");
}

TEST_F(ControlFixture, ServiceCommandsRefusedBeforeStartUp) {
  // Before Started, each service command is refused with a not-available reply and no action
  // reaches the fakes.
  for (const char* command : {"enable", "disable", "reload-worlds"}) {
    const ControlReply reply = Run(command);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_NE(reply.text.find("not available"), std::string::npos);
  }
  EXPECT_FALSE(settings.ServerEnabled);
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(ControlFixture, SwitchesSetTheRequestedState) {
  Started();
  // The switches set the named state rather than toggle it, so a repeated on leaves the setting
  // on.
  EXPECT_EQ(Run("test-mode on").text, "test-mode on\n");
  EXPECT_TRUE(settings.Test);
  Run("test-mode on");
  EXPECT_TRUE(settings.Test);  // on twice stays on
  Run("test-mode off");
  EXPECT_FALSE(settings.Test);
  Run("debug on");
  EXPECT_TRUE(settings.DebugMode);
  // Debug mode also ticks its menu entry, keeping the menu and settings in step.
  EXPECT_TRUE(view.Menu().Find("mi_Debug")->checked);
  Run("debug off");
  EXPECT_FALSE(settings.DebugMode);
  // Any argument other than on or off is refused.
  EXPECT_FALSE(Run("debug maybe").ok);
}

TEST_F(ControlFixture, DelegatedCommands) {
  Started();
  for (const char* command : {"reload-worlds", "reload-lists", "cheaters block", "cheaters forgive"}) {
    EXPECT_TRUE(Run(command).ok) << command;
  }
  // Each delegated command makes exactly one call on the fake actions, in the order the commands
  // were run.
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"servers", "lists", "block", "forgive"}));
}

TEST_F(ControlFixture, OpenedFilesComeBackInTheReply) {
  Started();
  actions.report = "bob (cheat=7, ip=10.0.0.2, hkey=ab)\r\n";
  actions.hotIds = "eve\r\n";
  const ControlReply show = Run("cheaters show");
  // A command that opens a file replies with a "--- " header line naming the full path, followed
  // by the file's content as stored.
  EXPECT_EQ(show.text, "--- " + dir.File("cheaters.txt") + "\n" + actions.report);
  EXPECT_EQ(Run("hot-ids").text, "--- " + dir.File("Hot_IDs.txt") + "\neve\r\n");
  // An empty hot-hkeys file gives the header line alone.
  EXPECT_EQ(Run("hot-hkeys").text, "--- " + dir.File("Hot_hKeys.txt") + "\n");
}

// Entries that open a file, a folder or a web page print it instead; the
// entries the menu hides stay out of reach here too.
TEST_F(ControlFixture, FilesFolderLogFilesAndHomepagePrintWhatTheMenuOpens) {
  Started();
  settings.LogAll = false;
  // With LogAll off, the menu rules hide the log entry for all categories, which is why "log-file
  // all" is refused below.
  ApplyLogMenuRules(view.Menu(), settings);
  std::filesystem::create_directory(dir.File("log"));  // start-up makes it
  log.Configure(dir.File("log"), LogCategories{true, true, false});
  // This line lands in the auth file of the configured log folder, and log-file auth returns it
  // with the day prefix.
  log.WriteLog("bob - success (10.0.0.5)", kLogAuth);
  dir.Write("Black_IPs.txt", "10.9.9.9\r\n");
  dir.Write("Black_hKeys.txt", "00aa\r\n");
  dir.Write("White_IDs.txt", "alice\r\n");
  dir.Write("Test_IDs.txt", "tester\r\n");
  struct Case {
    const char* command;
    bool ok;
    std::string text;
  };
  // The prefix each stored log line carries, built from the fake clock's date and time.
  const std::string day = "16.12.2026 10:20:30: ";
  const Case cases[] = {
      {"black-ips", true, "--- " + dir.File("Black_IPs.txt") + "\n10.9.9.9\r\n"},
      {"black-hkeys", true, "--- " + dir.File("Black_hKeys.txt") + "\n00aa\r\n"},
      {"white-ids", true, "--- " + dir.File("White_IDs.txt") + "\nalice\r\n"},
      {"working-directory", true, dir.path() + "\n"},
      {"homepage", true, std::string(KORVEX_HOMEPAGE) + "\n"},
      {"log-file auth", true,
       "--- " + dir.File("log/auth/2026-12-16.txt") + "\n" + day + "bob - success (10.0.0.5)\r\n"},
      {"log-file guard", true, "--- " + dir.File("log/guard/2026-12-16.txt") + "\n"},
      {"log-file all", false, "not available now (the menu entry is hidden or disabled)\n"},
      {"log-file", false, "unknown command\n" + ControlUsage()},
      {"log-file audit", false, "unknown command\n" + ControlUsage()},
      // Shown only in test mode, as the Files menu decides each time it opens.
      {"test-ids", false, "not available now (the menu entry is hidden or disabled)\n"},
  };
  for (const Case& c : cases) {
    const ControlReply reply = Run(c.command);
    EXPECT_EQ(reply.ok, c.ok) << c.command;
    EXPECT_EQ(reply.text, c.text) << c.command;
  }
  Run("test-mode on");
  // Once test mode is on, test-ids becomes available and returns the file like the other lists.
  EXPECT_EQ(Run("test-ids").text, "--- " + dir.File("Test_IDs.txt") + "\ntester\r\n");
  Run("test-mode off");
  EXPECT_FALSE(Run("test-ids").ok);

  // Clear empties the pane, not the files.
  const ControlReply cleared = Run("clear");
  EXPECT_TRUE(cleared.ok);
  // Clear empties the pane, so the log command then replies with nothing, while the auth log file
  // on disk still holds its line.
  EXPECT_TRUE(view.Pane().empty());
  EXPECT_EQ(Run("log").text, "");
  EXPECT_NE(dir.Read("log/auth/2026-12-16.txt").find("bob - success"), std::string::npos);
}

TEST_F(ControlFixture, HiddenEntriesStayUnavailable) {
  Started();
  TSettings guardOff;
  ApplyGuardMenuRules(view.Menu(), guardOff);
  // With the guard settings off, the menu rules hide every guard-related entry, so each of these
  // commands is refused and no action runs.
  for (const char* command : {"cheaters show", "cheaters block", "hot-hkeys", "hot-ids", "black-hkeys", "white-ids"}) {
    EXPECT_FALSE(Run(command).ok) << command;
  }
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(ControlFixture, StatusLogAndUnknownCommands) {
  view.SetStatus(StatusPanel::Served, "Served: 3");
  // Status works even before Started and prints one line per status panel. The uptime shows
  // question marks until an uptime source is set.
  EXPECT_EQ(Run("status").text, "Uptime: ? d ?? h ?? m\nServers: 0\nUsers: 0\nCheats: 0\nServed: 3\n")
      << "five panels: the role's shows in standby mode only";
  // Asked before the first timer tick, the uptime is still known.
  control.SetUptime([] { return std::string("Uptime: 0 d 00 h 00 m "); });
  view.SetStatus(StatusPanel::Role, "Role: active");
  EXPECT_EQ(Run("status").text,
            "Uptime: 0 d 00 h 00 m \nServers: 0\nUsers: 0\nCheats: 0\nServed: 3\nRole: active\n");
  // Standby mode's lines follow the panels, as they are when asked.
  int asked = 0;
  // The standby callback runs on every status request, so the second status in a row shows Term:
  // 2.
  control.SetStandbyStatus([&asked] { return "Term: " + std::to_string(++asked) + "\n"; });
  Run("status");
  const std::string standby = Run("status").text;
  EXPECT_EQ(standby.substr(standby.find("Role:")), "Role: active\nTerm: 2\n");
  log.WriteLog("one", kLogNotice);
  log.WriteLog("two", kLogError);
  // log replies with the pane's lines in order, each stamped, whatever their category.
  EXPECT_EQ(Run("log").text, "[10:20:30] one\n[10:20:30] two\n");
  // An empty line, an unknown word, an extra argument to enable or status, and cheaters without a
  // subcommand all get the usage text.
  for (const char* command : {"", "reboot", "enable now", "cheaters", "status please"}) {
    const ControlReply reply = Run(command);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_NE(reply.text.find("commands:"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvex
