// Start-up and shut-down: the halting steps, what the settings switch on, the
// corrections, and the confirmed close.
#include "daemon/startup.h"

#include <gtest/gtest.h>

#include "daemon/daemon.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Each test gets its own fake clock, seeded random source, temporary directory and a daemon rooted
// in that directory; members are built in declaration order, so the daemon is built after the
// three objects it is given.
struct StartupFixture : ::testing::Test {
  test::FakeClock clock;
  SeededRandom random{1};
  test::TempDir dir;
  Daemon d{clock, random, dir.path()};

  // The settings file must be in the directory before FormCreate runs, because start-up reads it
  // from there.
  StartupOutcome Start(const std::string& ini) {
    dir.Write("Korvex.ini", ini);
    return FormCreate(d);
  }
  // Only the text of each pane line is kept, so tests can compare whole message lists and check
  // colours separately.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const PaneLine& line : d.view.Pane()) out.push_back(line.text);
    return out;
  }
};

// Without a database file every start-up that passes the key check ends at
// step 18, after the query layer has named the missing file.
constexpr const char* kNoServers = "There are no servers in list! Check the database!";
// The expected line names the database file inside this test's own directory, so it differs from
// one directory to the next.
std::string NotFound(const test::TempDir& dir) {
  return "Database file not found: " + dir.File("korvex.db") +
         " (embedded SQLite; set [db] Engine=odbc for SQL Server)";
}

// With no Korvex.ini at all, start-up still logs the banner, the database line and the missing
// blacklist file, then halts at the empty server list.
TEST_F(StartupFixture, NoSettingsFileLogsTheBannerAndNothingAboutTheFile) {
  EXPECT_EQ(FormCreate(d), StartupOutcome::Halted);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"Welcome to Korvex", "Database: SQLite, file " + dir.File("korvex.db"),
                                      "File not found: 'Black_IPs.txt'", NotFound(dir), kNoServers}));
  EXPECT_EQ(d.view.Pane()[0].colour, kPurple);
  EXPECT_EQ(d.view.Pane().back().colour, kRed);
  // The auth and guard logs each get the banner, stamped with the fake clock's time and ended by
  // CR LF, while the all-events log is never created.
  EXPECT_EQ(dir.Read("log/auth/2026-12-16.txt"), "16.12.2026 10:20:30: Welcome to Korvex\r\n");
  EXPECT_EQ(dir.Read("log/guard/2026-12-16.txt"), "16.12.2026 10:20:30: Welcome to Korvex\r\n");
  EXPECT_FALSE(dir.Exists("log/all"));
  // Even without a settings file, the settings hold a 16-byte key.
  EXPECT_EQ(d.settings.BlowfishKeyBytes.size(), 16u);
  EXPECT_EQ(d.view.Caption(), d.captionText);
  EXPECT_EQ(d.view.Status(StatusPanel::Uptime), "Uptime: ? d ?? h ?? m");
  EXPECT_EQ(d.view.Status(StatusPanel::Served), "Served: 0");
  // A halted start-up leaves the service entries as designed.
  EXPECT_FALSE(d.settings.ServerEnabled);
  EXPECT_FALSE(d.view.Menu().Find("miServer")->enabled);
  EXPECT_EQ(d.view.Menu().Find("miServer")->caption, "Enable");
  EXPECT_FALSE(d.view.Menu().Find("miReloadWorlds")->enabled);
}

// Key lengths traced: 30 hex digits make 15 bytes and are refused unless [adv] C4=1 lifts the
// rule, after which start-up goes on with 15 bytes; a non-hex digit is refused, or with C4 halts
// on the generic error with no key; 34 digits make 17 bytes; blanks and line breaks between groups
// are skipped, so 16+16 digits give 16 bytes.
TEST_F(StartupFixture, BlowfishKeyRule) {
  constexpr const char* kBadKey = "Blowfish key must be 16 bytes in length";
  constexpr const char* kFailed = "Error in function 'FormCreate' #0";
  struct Case {
    const char* ini;
    const char* lastLine;
    size_t keyBytes;
  };
  const Case cases[] = {
      {"[Main]\nBlowfishKey=6b60cb5b82ce90b1cc2b6c556c6c6c", kBadKey, 0},                   // 30 digits
      {"[Main]\nBlowfishKey=6b60cb5b82ce90b1cc2b6c556c6c6c\n[adv]\nC4=1", kNoServers, 15},  // C4 lifts the rule
      {"[Main]\nBlowfishKey=6b60cb5b82ce90b1cc2b6c556c6c6cG6", kBadKey, 0},                 // not hexadecimal
      {"[Main]\nBlowfishKey=6b60cb5b82ce90b1cc2b6c556c6c6cG6\n[adv]\nC4=1", kFailed, 0},    // empty key schedule
      {"[Main]\nBlowfishKey=6b60cb5b82ce90b1cc2b6c556c6c6c6c6c", kBadKey, 0},               // 17 bytes
      {"[Main]\nBlowfishKey=6b60 cb5b 82ce 90b1\n  cc2b6c556c6c6c6c", kNoServers, 16},      // groups and lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // A directory and daemon per case keeps one case's settings file from reaching the next; the
    // fixture's clock and random source are shared.
    test::TempDir own;
    Daemon daemon{clock, random, own.path()};
    own.Write("Korvex.ini", c.ini);
    EXPECT_EQ(FormCreate(daemon), StartupOutcome::Halted);
    EXPECT_EQ(daemon.view.Pane().back().text, c.lastLine);
    EXPECT_EQ(daemon.view.Pane().back().colour, kRed);
    EXPECT_EQ(daemon.settings.BlowfishKeyBytes.size(), c.keyBytes);
    // The client key follows the settings key's size in every case, so it is set only when the key
    // itself is.
    EXPECT_EQ(daemon.keys.clientKey.size(), c.keyBytes) << "keyed only from a usable key";
  }
}

TEST_F(StartupFixture, TitleSuffixAndUnknownKeysAfterTheBanner) {
  // The title is quoted so its two leading blanks survive reading; the caption suffix still shows
  // no blanks and only 48 of the 60 x's. The misspelt key is reported right after the banner.
  Start("[Main]\nTitle=\"  " + std::string(60, 'x') + "\"\nTitel=typo\n");  // quotes keep the blanks
  EXPECT_EQ(d.view.Caption(), d.captionText + " - " + std::string(48, 'x'));
  const auto messages = Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Welcome to Korvex");
  EXPECT_EQ(messages[1], "Unknown setting [Main] Titel in Korvex.ini");
  EXPECT_EQ(d.view.Pane()[1].colour, kBlack);  // level 2 with the black colour argument
}

// With the guard on, an empty guard key halts with its own line followed by the generic FormCreate
// error.
TEST_F(StartupFixture, EmptyGuardKeyHaltsWithAClearLineOnlyWithTheGuardOn) {
  EXPECT_EQ(Start("[ext]\nguard=1\n[guard]\nKey=\n"), StartupOutcome::Halted);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Welcome to Korvex",
                                                  "Setting [guard] Key is empty; it must hold the guard module's key",
                                                  "Error in function 'FormCreate' #0"}));

  // With the guard off no report is checked: start-up goes on to the database.
  test::TempDir other;
  Daemon off{clock, random, other.path()};
  other.Write("Korvex.ini", "[guard]\nKey=\n");
  FormCreate(off);
  std::vector<std::string> lines;
  for (const PaneLine& line : off.view.Pane()) lines.push_back(line.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"Welcome to Korvex", "Database: SQLite, file " + other.File("korvex.db"),
                                             "File not found: 'Black_IPs.txt'", NotFound(other), kNoServers}));
}

// Both reload switches start their tasks while the settings are read; the period is 90 and Due is
// 90000 past the tick, so the period is in seconds and Due in clock milliseconds.
TEST_F(StartupFixture, ReloadTasksStartWhileReadingTheSettings) {
  Start("[Adv]\nAutoReloadFiles=1\nAutoReloadServers=1\n");
  EXPECT_TRUE(d.tasks.listReload.Running);
  EXPECT_EQ(d.tasks.listReload.Period, 90);
  EXPECT_EQ(d.tasks.listReload.Due, clock.tick + 90000);
  EXPECT_TRUE(d.tasks.registryReload.Running);
  EXPECT_EQ(d.tasks.registryReload.Period, 90);

  test::TempDir other;
  Daemon off{clock, random, other.path()};
  // A negative value leaves the registry reload off, and the list reload stays off because its key
  // is absent.
  other.Write("Korvex.ini", "[Adv]\nAutoReloadServers=-5\n");
  FormCreate(off);
  EXPECT_FALSE(off.tasks.listReload.Running);
  EXPECT_FALSE(off.tasks.registryReload.Running);
}

// The guard alone shows the blacklist, whitelist and hot-ID entries; Mode=2 with cheaters=3 adds
// hot hkeys and cheaters only while the guard is on; [log] auth=0 and all=1 swap which log entries
// show.
TEST_F(StartupFixture, MenuVisibilityFollowsTheSettings) {
  struct Case {
    const char* ini;
    bool blackHkeys, hotIds, hotHkeys, cheaters, logAuth, logAll;
  };
  const Case cases[] = {
      {"", false, false, false, false, true, false},
      {"[ext]\nguard=1", true, true, false, false, true, false},
      {"[ext]\nguard=1\n[guard]\nMode=2\ncheaters=3", true, true, true, true, true, false},
      {"[guard]\nMode=2\ncheaters=3", false, false, false, false, true, false},
      {"[log]\nauth=0\nall=1", false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    test::TempDir own;
    Daemon daemon{clock, random, own.path()};
    own.Write("Korvex.ini", c.ini);
    FormCreate(daemon);
    const auto visible = [&](const char* component) { return daemon.view.Menu().Find(component)->visible; };
    EXPECT_EQ(visible("opt_black_hkeys"), c.blackHkeys);
    // The whitelist entry follows the same setting as the blacklist entry.
    EXPECT_EQ(visible("opt_white_ids"), c.blackHkeys);
    EXPECT_EQ(visible("mi_Hot"), c.hotIds);
    EXPECT_EQ(visible("mi_hot_ids"), c.hotIds);
    EXPECT_EQ(visible("mi_hot_hkeys"), c.hotHkeys);
    EXPECT_EQ(visible("miCheaters"), c.cheaters);
    EXPECT_EQ(visible("mi_LAuth"), c.logAuth);
    EXPECT_TRUE(visible("mi_LGuard"));
    EXPECT_EQ(visible("mi_LAll"), c.logAll);
  }
}

// The settings are set directly instead of through FormCreate, so only StartServices acts on them.
TEST_F(StartupFixture, ServicesStartOnceTheRegistryIsLoaded) {
  d.settings.ExtGuard = true;
  d.settings.Cheaters = 2;
  d.settings.AutobanSeconds = 600;
  d.settings.OnlineInterval = 30;
  d.settings.UserCountSeconds = 0;
  // A probe left running by an earlier failed read is stopped.
  ASSERT_FALSE(d.db.QuerySelect(StatementId::SEL_Now));
  ASSERT_TRUE(d.db.Probe().Running);
  // The pane is cleared so the comparison below sees only what StartServices logs.
  d.view.ClearPane();
  StartServices(d);

  // "Block all" runs once at start-up; this fixture has no database to run it on.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Attention! INI\\GUARD\\AUTOBAN = 60!",
                                                  "Database connection is not configured"}));
  // An autoban of 600 seconds is raised to 3600, with the warning line shown above.
  EXPECT_EQ(d.settings.AutobanSeconds, 3600);
  EXPECT_TRUE(d.tasks.autoBlock.Running);
  // Due is 3600 × 1000 ms past the tick because the block ran once at start.
  EXPECT_EQ(d.tasks.autoBlock.Due, clock.tick + 3600000);  // ran once now, next one period later
  // With UserCountSeconds at 0 the refresh still runs, due 30000 ms ahead, which matches the
  // 30-second OnlineInterval.
  EXPECT_EQ(d.tasks.userCountRefresh.Due, clock.tick + 30000);
  EXPECT_TRUE(d.tasks.userCountRefresh.Running);
  EXPECT_FALSE(d.tasks.usageStats.Running);
  EXPECT_FALSE(d.db.Probe().Running);  // the record the tick's ProbeDatabase reads
  EXPECT_EQ(d.db.Probe().Period, 15);
  EXPECT_TRUE(d.settings.ServerEnabled);
  EXPECT_TRUE(d.view.Menu().Find("miServer")->enabled);
  EXPECT_EQ(d.view.Menu().Find("miServer")->caption, "Disable");
  EXPECT_TRUE(d.view.Menu().Find("miReloadWorlds")->enabled);
}

// Each case leaves one of the three conditions unmet (guard off, no cheaters, zero autoban), and
// in each the auto-block task stays stopped.
TEST_F(StartupFixture, AutoBlockNeedsGuardCheatersAndAPeriod) {
  const std::tuple<bool, int, int> cases[] = {{false, 2, 3600}, {true, 0, 3600}, {true, 2, 0}};
  for (const auto& [guard, cheaters, autoban] : cases) {
    Daemon daemon{clock, random, dir.path()};
    daemon.settings.ExtGuard = guard;
    daemon.settings.Cheaters = cheaters;
    daemon.settings.AutobanSeconds = autoban;
    StartServices(daemon);
    EXPECT_FALSE(daemon.tasks.autoBlock.Running) << guard << cheaters << autoban;
  }
}

// Traced: 600 becomes 3600 with a warning; 0 stays 0 silently; 3660 is kept; MD5simple with SHA1
// keeps MD5simple, clears SHA1 and warns; SHA1 alone is kept.
TEST(CorrectSettings, Table) {
  struct Case {
    int autoban;
    bool md5simple, sha1;
    int autobanAfter;
    bool sha1After;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {600, false, false, 3600, false, {"Attention! INI\\GUARD\\AUTOBAN = 60!"}},
      {0, false, false, 0, false, {}},
      {3660, false, false, 3660, false, {}},
      {0, true, true, 0, false, {"Conflicting settings: MD5simple and SHA1."}},
      {0, false, true, 0, true, {}},
  };
  for (const Case& c : cases) {
    test::FakeClock clock;
    OperatorView view;
    EventLog log(clock, view);
    TSettings s;
    s.AutobanSeconds = c.autoban;
    s.Md5Simple = c.md5simple;
    s.Sha1 = c.sha1;
    CorrectSettings(s, log);
    EXPECT_EQ(s.AutobanSeconds, c.autobanAfter);
    EXPECT_EQ(s.Md5Simple, c.md5simple);
    EXPECT_EQ(s.Sha1, c.sha1After);
    std::vector<std::string> lines;
    for (const PaneLine& l : view.Pane()) lines.push_back(l.text);
    EXPECT_EQ(lines, c.lines);
    if (c.md5simple && c.sha1) {
      EXPECT_EQ(view.Pane()[0].colour, kBlack);  // level 2
    }
  }
}

// An unconfirmed close returns false and touches nothing; a confirmed one marks termination and
// deletes both hot lists but keeps the blacklist.
TEST_F(StartupFixture, ConfirmedCloseDeletesTheHotListsOnly) {
  dir.Write("Hot_hKeys.txt", "a\n");
  dir.Write("Hot_IDs.txt", "b\n");
  dir.Write("Black_IPs.txt", "c\n");
  EXPECT_FALSE(FormCloseQuery(d, false));
  EXPECT_FALSE(d.settings.Terminating);
  EXPECT_TRUE(dir.Exists("Hot_IDs.txt"));

  EXPECT_TRUE(FormCloseQuery(d, true));
  EXPECT_TRUE(d.settings.Terminating);
  EXPECT_FALSE(dir.Exists("Hot_hKeys.txt"));
  EXPECT_FALSE(dir.Exists("Hot_IDs.txt"));
  EXPECT_TRUE(dir.Exists("Black_IPs.txt"));
  // Repeating the confirmed close after the files are gone still returns true.
  EXPECT_TRUE(FormCloseQuery(d, true)) << "files already gone are no failure";
}

}  // namespace
}  // namespace korvex
