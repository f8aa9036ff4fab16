// Event log: routing by level, file layout, day roll-over, the pane rule.
#include "base/log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

struct LogFixture : ::testing::Test {
  test::FakeClock clock;
  test::TempDir dir;
  OperatorView view;
  EventLog log{clock, view};

  void SetUp() override { std::filesystem::create_directory(dir.File("log")); }
  std::string Day(const char* category, const char* date = "2026-12-16") {
    return dir.Read(std::string("log/") + category + "/" + date + ".txt");
  }
};

TEST_F(LogFixture, RoutesEachLevelToItsFiles) {
  struct Case {
    int level;
    bool inAuth, inGuard;
  };
  const Case cases[] = {{0, false, false}, {2, false, false}, {3, false, false}, {4, true, false},
                        {5, true, true},   {6, false, false}, {7, false, true},  {8, false, false}};
  log.Configure(dir.File("log"), {true, true, true});
  for (const Case& c : cases) log.WriteLog("level " + std::to_string(c.level), c.level);
  const std::string auth = Day("auth"), guard = Day("guard"), all = Day("all");
  for (const Case& c : cases) {
    const std::string line = "16.12.2026 10:20:30: level " + std::to_string(c.level) + "\r\n";
    SCOPED_TRACE(c.level);
    EXPECT_EQ(auth.find(line) != std::string::npos, c.inAuth);
    EXPECT_EQ(guard.find(line) != std::string::npos, c.inGuard);
    EXPECT_NE(all.find(line), std::string::npos);
  }
  ASSERT_EQ(view.Pane().size(), 8u);
  EXPECT_EQ(view.Pane()[0].time, "[10:20:30] ");
  EXPECT_EQ(view.Pane()[0].colour, kRed);
  EXPECT_EQ(view.Pane()[5].colour, kGreen);
  EXPECT_EQ(view.Pane()[4].colour, kPurple);
}

TEST_F(LogFixture, DisabledCategoryIsNeitherCreatedNorWritten) {
  log.Configure(dir.File("log"), {true, false, false});
  log.WriteLog("hello", 3);
  EXPECT_TRUE(dir.Exists("log/auth/2026-12-16.txt"));  // rolled over though nothing of its levels was written
  EXPECT_EQ(Day("auth"), "");
  EXPECT_FALSE(dir.Exists("log/guard"));
  EXPECT_FALSE(dir.Exists("log/all"));
}

TEST_F(LogFixture, FirstMessageAfterMidnightGoesToTheNewDay) {
  log.Configure(dir.File("log"), {true, false, false});
  log.WriteLog("before", 4);
  clock.now = {2026, 12, 17, 0, 0, 1, 0, 4};
  log.WriteLog("after", 4);
  EXPECT_EQ(Day("auth"), "16.12.2026 10:20:30: before\r\n");
  EXPECT_EQ(Day("auth", "2026-12-17"), "17.12.2026 00:00:01: after\r\n");
  EXPECT_EQ(log.FileName("auth"), dir.path() + "log/auth/2026-12-17.txt");
}

// Held lines reach the files together at the flush, each in the file of
// its own day: a roll-over while lines are held must not carry them into
// the new day's file. The pane is never held.
TEST_F(LogFixture, HeldLinesReachTheirOwnDaysFilesAtTheFlush) {
  log.Configure(dir.File("log"), {true, false, false});
  log.HoldLines(true);
  log.WriteLog("one", 4);
  log.WriteLog("two", 4);
  EXPECT_EQ(Day("auth"), "");
  EXPECT_EQ(view.Pane().size(), 2u);
  log.FlushHeld();
  const std::string both = "16.12.2026 10:20:30: one\r\n16.12.2026 10:20:30: two\r\n";
  EXPECT_EQ(Day("auth"), both);
  log.WriteLog("late", 4);
  clock.now = {2026, 12, 17, 0, 0, 1, 0, 4};
  log.WriteLog("after", 4);
  log.HoldLines(false);  // letting go flushes
  EXPECT_EQ(Day("auth"), both + "16.12.2026 10:20:30: late\r\n");
  EXPECT_EQ(Day("auth", "2026-12-17"), "17.12.2026 00:00:01: after\r\n");
}

TEST_F(LogFixture, AHoldKeepsNoMoreThanItsBoundInMemory) {
  log.Configure(dir.File("log"), {true, false, false});
  log.HoldLines(true);
  const std::string message(200, 'x');
  size_t written = 0;
  while (written < EventLog::kHeldBytes) {
    log.WriteLog(message, 4);
    written += message.size() + 23;  // "dd.mm.yyyy hh:mm:ss: " before it, CR LF after
  }
  EXPECT_GE(Day("auth").size(), EventLog::kHeldBytes - 512);
  log.HoldLines(false);
  EXPECT_EQ(Day("auth").size(), written);
}

TEST_F(LogFixture, UnwritableFileDoesNotKeepTheMessageFromTheOthers) {
  log.Configure(dir.File("log"), {true, true, true});
  log.WriteLog("first", 5);
  // Replace the all file with a directory so appending to it fails.
  std::filesystem::remove(dir.File("log/all/2026-12-16.txt"));
  std::filesystem::create_directory(dir.File("log/all/2026-12-16.txt"));
  log.WriteLog("second", 5);
  EXPECT_NE(Day("auth").find("second"), std::string::npos);
  EXPECT_NE(Day("guard").find("second"), std::string::npos);
  EXPECT_EQ(view.Pane().back().text, "second");
}

// The files stay open between lines; an operator who moves or deletes one
// (rotation, clean-up) finds the next lines, within a second, in a new file
// at the old path, and the moved file keeps what it had.
TEST_F(LogFixture, AFileMovedOrDeletedIsFollowedWithinASecond) {
  log.Configure(dir.File("log"), {true, true, false});
  log.WriteLog("one", 4);
  std::filesystem::rename(dir.File("log/auth/2026-12-16.txt"), dir.File("log/auth/rotated.txt"));
  std::filesystem::remove(dir.File("log/guard/2026-12-16.txt"));
  clock.Advance(AppendFile::kCheckIntervalMs);
  log.WriteLog("two", 5);
  EXPECT_EQ(dir.Read("log/auth/rotated.txt"), "16.12.2026 10:20:30: one\r\n");
  EXPECT_EQ(Day("auth"), "16.12.2026 10:20:30: two\r\n");
  EXPECT_EQ(Day("guard"), "16.12.2026 10:20:30: two\r\n");
}

// Retention: at each day's first line the day files of every category older
// than the days kept go, and nothing else in the folders.
TEST_F(LogFixture, DayFilesOlderThanTheDaysKeptGoAtTheRollOver) {
  for (const char* category : {"auth", "all"})
    std::filesystem::create_directory(dir.File(std::string("log/") + category));
  const std::vector<std::string> files = {
      "log/auth/2026-11-16.txt",  // 30 days old: kept
      "log/auth/2026-11-15.txt",  // 31: goes
      "log/auth/2025-12-16.txt",  // a year: goes
      "log/all/2026-11-01.txt",   // a category switched off is pruned all the same
      "log/all/2027-01-01.txt",   // from a clock that was ahead: kept
      "log/all/2026-02-30.txt",   // no such day: not a day file
      "log/all/notes.txt",        // the operator's own
      "log/all/2026-1-01.txt",
  };
  for (const std::string& file : files) dir.Write(file, "x");
  log.SetRetention(30);
  log.Configure(dir.File("log"), {true, false, false});
  log.WriteLog("first", kLogAuth);
  const auto present = [&] {
    std::vector<std::string> out;
    for (const std::string& file : files) {
      if (dir.Exists(file)) out.push_back(file);
    }
    return out;
  };
  EXPECT_EQ(present(),
            (std::vector<std::string>{"log/auth/2026-11-16.txt", "log/all/2027-01-01.txt", "log/all/2026-02-30.txt",
                                      "log/all/notes.txt", "log/all/2026-1-01.txt"}));
  // Later lines of the same day prune nothing; the next day's first one does.
  dir.Write("log/auth/2026-11-15.txt", "x");
  log.WriteLog("second", kLogAuth);
  EXPECT_TRUE(dir.Exists("log/auth/2026-11-15.txt"));
  clock.now = {2026, 12, 17, 0, 0, 1, 0, 4};
  log.WriteLog("next day", kLogAuth);
  EXPECT_FALSE(dir.Exists("log/auth/2026-11-15.txt"));
  EXPECT_FALSE(dir.Exists("log/auth/2026-11-16.txt"));
  EXPECT_TRUE(dir.Exists("log/auth/2026-12-16.txt"));
  // 0 keeps every file.
  dir.Write("log/auth/2001-01-01.txt", "x");
  log.SetRetention(0);
  clock.now = {2026, 12, 18, 0, 0, 1, 0, 5};
  log.WriteLog("keep all", kLogAuth);
  EXPECT_TRUE(dir.Exists("log/auth/2001-01-01.txt"));
}

TEST(AppendFile, ReopensOnlyWhenTheFileAtThePathChanged) {
  test::TempDir dir;
  AppendFile file;
  ASSERT_TRUE(file.Open(dir.File("a.txt"), 0));
  EXPECT_TRUE(file.Append("1\n", 10));
  std::filesystem::rename(dir.File("a.txt"), dir.File("b.txt"));
  // Within the check interval the held file still takes the lines.
  EXPECT_TRUE(file.Append("2\n", AppendFile::kCheckIntervalMs - 1));
  EXPECT_TRUE(file.Append("3\n", AppendFile::kCheckIntervalMs));
  EXPECT_TRUE(file.Append("4\n", AppendFile::kCheckIntervalMs + 500));
  EXPECT_EQ(dir.Read("b.txt"), "1\n2\n");
  EXPECT_EQ(dir.Read("a.txt"), "3\n4\n");
  // A path that cannot be a file loses lines until it can again.
  std::filesystem::remove(dir.File("a.txt"));
  std::filesystem::create_directory(dir.File("a.txt"));
  EXPECT_FALSE(file.Append("5\n", 3 * AppendFile::kCheckIntervalMs));
  EXPECT_FALSE(file.Append("6\n", 3 * AppendFile::kCheckIntervalMs + 1));
  std::filesystem::remove(dir.File("a.txt"));
  EXPECT_TRUE(file.Append("7\n", 3 * AppendFile::kCheckIntervalMs + 2));
  EXPECT_EQ(dir.Read("a.txt"), "7\n");
}

TEST_F(LogFixture, PaneIsEmptiedWhenItHoldsMoreThan500Lines) {
  for (int i = 0; i < 501; ++i) log.WriteLog("x", 3);
  EXPECT_EQ(view.Pane().size(), 501u);
  log.WriteLog("fresh", 3);
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_EQ(view.Pane()[0].text, "fresh");
}

TEST_F(LogFixture, ReportErrorFormat) {
  log.ReportError("ClientPacket", 0);
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_EQ(view.Pane()[0].text, "Error in function 'ClientPacket' #0");
  EXPECT_EQ(view.Pane()[0].colour, kRed);
}

TEST(LogColour, LevelTwoTakesTheColourArgument) {
  EXPECT_EQ(EventLog::LevelColour(2, Rgb{1, 2, 3}), (Rgb{1, 2, 3}));
  EXPECT_EQ(EventLog::LevelColour(4, Rgb{1, 2, 3}), kBlack);
}

}  // namespace
}  // namespace korvex
