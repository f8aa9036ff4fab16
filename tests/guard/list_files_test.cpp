// List files: line rules, loads (quiet and not), AddToBlack and hot-list files.
#include "guard/list_files.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

struct ListFilesTest : testing::Test {
  test::TempDir dir;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  TSettings settings;
  AccessLists lists;

  // Collects the pane texts in order, so tests can compare the whole sequence of logged lines at
  // once.
  std::vector<std::string> PaneTexts() const {
    std::vector<std::string> out;
    for (const PaneLine& l : view.Pane()) out.push_back(l.text);
    return out;
  }
  // One distinct entry per file lets a test see which of the four files a load read.
  void WriteAllFiles() {
    dir.Write(kBlackIpsFile, "10.0.0.*\r\n");
    dir.Write(kBlackHKeysFile, "00aa\r\n");
    dir.Write(kWhiteIdsFile, "white\r\n");
    dir.Write(kTestIdsFile, "tester\r\n");
  }
};

// The line is cut at the first ';', trimmed of blanks, tabs and control characters at both ends
// and lowercased; blanks inside are kept, so "a;b;c" gives "a" and "MiXeD\r" gives "mixed".
TEST(ReduceListLine, LineRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"AbC123 ; a note", "abc123"},
      {"; only a comment", ""},
      {"", ""},
      {" \t \t ", ""},
      {"\t10.0.0.1, 10.0.0.2\x01", "10.0.0.1, 10.0.0.2"},  // inner blanks stay
      {"a;b;c", "a"},
      {"MiXeD\r", "mixed"},
  };
  for (const auto& [line, entry] : cases) EXPECT_EQ(ReduceListLine(line), entry) << '"' << line << '"';
}

TEST_F(ListFilesTest, LoadAppliesLineRulesToEveryLineEnding) {
  // CRLF, LF and CR all end a line, and the last line needs no ending; the comment, empty and
  // blank-only lines yield no entry.
  dir.Write(kTestIdsFile, "Alice ; first\r\n;comment\r\n\r\n  \t\r\nBOB\nCarol\rdave");
  LoadListFile(dir.File(kTestIdsFile), lists.TestIds, log, false);
  EXPECT_EQ(lists.TestIds.Entries(), (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
  // Lookup ignores case but matches whole entries only, so "alic" does not match.
  EXPECT_TRUE(lists.TestIds.Contains("ALICE"));
  EXPECT_FALSE(lists.TestIds.Contains("alic"));
  // A load logs one notice per file, not one per entry.
  ASSERT_EQ(view.Pane().size(), 1u);
  EXPECT_EQ(view.Pane()[0].text, "Loaded: 'Test_IDs.txt'");
  EXPECT_EQ(view.Pane()[0].colour, EventLog::LevelColour(kLogNotice, kBlack));
}

TEST_F(ListFilesTest, ReloadWithAMissingFileEmptiesTheListAndSaysSo) {
  dir.Write(kBlackIpsFile, "10.0.0.*\r\n");
  LoadListFile(dir.File(kBlackIpsFile), lists.BlackIps, log, false);
  ASSERT_EQ(lists.BlackIps.Size(), 1u);
  std::remove(dir.File(kBlackIpsFile).c_str());
  // Reloading after the file is gone drops the entries loaded before instead of keeping them.
  LoadListFile(dir.File(kBlackIpsFile), lists.BlackIps, log, false);
  EXPECT_EQ(lists.BlackIps.Size(), 0u);
  EXPECT_FALSE(lists.BlackIps.Matches("10.0.0.1"));
  ASSERT_EQ(view.Pane().size(), 2u);
  EXPECT_EQ(view.Pane()[1].text, "File not found: 'Black_IPs.txt'");
  EXPECT_EQ(view.Pane()[1].colour, EventLog::LevelColour(kLogError, kBlack));
}

TEST_F(ListFilesTest, WhichFilesLoadAndWhichLog) {
  struct Case {
    bool guard;
    bool testMode;
    bool quiet;
    std::vector<std::string> lines;
    bool guardListsLoaded;
  };
  // Black_IPs always loads; Black_hKeys and White_IDs load only with ExtGuard; Test_IDs always
  // loads but is logged only in test mode; quiet mode logs nothing at all.
  const Case cases[] = {
      {false, false, false, {"Loaded: 'Black_IPs.txt'"}, false},
      {false, true, false, {"Loaded: 'Black_IPs.txt'", "Loaded: 'Test_IDs.txt'"}, false},
      {true, false, false, {"Loaded: 'Black_IPs.txt'", "Loaded: 'Black_hKeys.txt'", "Loaded: 'White_IDs.txt'"}, true},
      {true, true, true, {}, true},  // the periodic reload never logs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "guard " << c.guard << " test " << c.testMode << " quiet " << c.quiet);
    WriteAllFiles();
    // Clears the pane so each case sees only its own lines.
    view.ClearPane();
    // Uses fresh lists so that guard lists loaded by an earlier case cannot satisfy a later one.
    AccessLists fresh;
    settings.ExtGuard = c.guard;
    settings.Test = c.testMode;
    LoadAccessLists(fresh, settings, dir.path(), log, c.quiet);
    EXPECT_EQ(PaneTexts(), c.lines);
    EXPECT_EQ(fresh.BlackIps.Size(), 1u);
    EXPECT_TRUE(fresh.TestIds.Contains("tester"));  // loaded even when its lines are suppressed
    EXPECT_EQ(fresh.BlackHKeys.Contains("00aa"), c.guardListsLoaded);
    EXPECT_EQ(fresh.WhiteIds.Contains("white"), c.guardListsLoaded);
  }
}

// A quiet load also suppresses the not-found errors; the loud load then reports all four files in
// the order Black_IPs, Black_hKeys, White_IDs, Test_IDs.
TEST_F(ListFilesTest, QuietLoadOfMissingFilesLogsNothing) {
  settings.ExtGuard = true;
  settings.Test = true;
  LoadAccessLists(lists, settings, dir.path(), log, true);
  EXPECT_TRUE(view.Pane().empty());
  LoadAccessLists(lists, settings, dir.path(), log, false);
  EXPECT_EQ(PaneTexts(),
            (std::vector<std::string>{"File not found: 'Black_IPs.txt'", "File not found: 'Black_hKeys.txt'",
                                      "File not found: 'White_IDs.txt'", "File not found: 'Test_IDs.txt'"}));
}

TEST_F(ListFilesTest, BlackIpMasks) {
  // '?' stands for exactly one character, '*' for the rest, and a comma separates alternatives on
  // one line; the line starting with '[' is malformed.
  dir.Write(kBlackIpsFile, "192.168.1.?\r\n10.0.0.1, 10.0.0.2 ; two hosts\r\n[10.1.1.1\r\n172.16.*\r\n");
  LoadListFile(dir.File(kBlackIpsFile), lists.BlackIps, log, true);
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.0", true}, {"192.168.1.9", true}, {"192.168.1.10", false}, {"10.0.0.1", true},
      {"10.0.0.2", true},    {"10.0.0.3", false},   {"10.1.1.1", false},  // malformed mask: matches nothing
      {"172.16.5.5", true},  {"", false},
  };
  for (const auto& [ip, barred] : cases) EXPECT_EQ(lists.BlackIps.Matches(ip), barred) << ip;
}

TEST_F(ListFilesTest, AddToBlackAppendsOnceAndHonoursKeysWrittenInCapitals) {
  dir.Write(kBlackHKeysFile, "0011AABB ; written by hand\r\n");
  TClient client;
  client.Account = "bob";
  client.Ip = "10.0.0.7";
  client.Guard.hKey = "0011aabb";
  AddToBlack(client, dir.path(), clock, log);
  // The existing "0011AABB" counts as the lowercase key, so nothing is appended.
  EXPECT_EQ(dir.Read(kBlackHKeysFile), "0011AABB ; written by hand\r\n");  // already present

  client.Guard.hKey = "00ff00ff00ff00ff";
  AddToBlack(client, dir.path(), clock, log);
  AddToBlack(client, dir.path(), clock, log);
  // Only the first of the two calls appends; the entry carries the account, the address and the
  // fake clock's time as day.month.year, and it ends in CRLF.
  EXPECT_EQ(dir.Read(kBlackHKeysFile),
            "0011AABB ; written by hand\r\n00ff00ff00ff00ff ; ID=bob, IP=10.0.0.7 (16.12.2026 10:20:30)\r\n");
  EXPECT_EQ(PaneTexts(), (std::vector<std::string>{"New black hKey 00ff00ff00ff00ff"}));

  // The in-memory list is untouched; the key takes effect at the next load.
  EXPECT_FALSE(lists.BlackHKeys.Contains("00ff00ff00ff00ff"));
  // The new key only takes effect in memory after the file is reloaded.
  LoadListFile(dir.File(kBlackHKeysFile), lists.BlackHKeys, log, true);
  EXPECT_TRUE(lists.BlackHKeys.Contains("00ff00ff00ff00ff"));
}

TEST_F(ListFilesTest, AddToBlackNeverLetsSessionTextAddAnotherEntry) {
  dir.Write(kBlackHKeysFile, "");
  TClient client;
  client.Account = "bob";
  client.Ip = "10.0.0.7";
  client.Guard.hKey = "aa\r\nbb;cc";
  AddToBlack(client, dir.path(), clock, log);
  LoadListFile(dir.File(kBlackHKeysFile), lists.BlackHKeys, log, true);
  // CR, LF and ';' are each written as '?', so "aa\r\nbb;cc" stays one entry instead of being
  // split or cut at a comment.
  EXPECT_EQ(lists.BlackHKeys.Entries(), (std::vector<std::string>{"aa??bb?cc"}));
}

TEST_F(ListFilesTest, AddToBlackKeepsAHandWrittenLastLineWithoutLineBreakApart) {
  dir.Write(kBlackHKeysFile, "00aa\r\n11bb");
  TClient client;
  client.Account = "bob";
  client.Ip = "10.0.0.7";
  client.Guard.hKey = "22cc";
  AddToBlack(client, dir.path(), clock, log);
  LoadListFile(dir.File(kBlackHKeysFile), lists.BlackHKeys, log, true);
  // The appended entry starts on its own line even though the file's last line had no line break,
  // so "11bb" and "22cc" do not merge.
  EXPECT_EQ(lists.BlackHKeys.Entries(), (std::vector<std::string>{"00aa", "11bb", "22cc"}));
}

TEST_F(ListFilesTest, AddToBlackWithoutTheFileReportsAndWritesNothing) {
  TClient client;
  client.Guard.hKey = "00ff";
  AddToBlack(client, dir.path(), clock, log);
  // AddToBlack does not create a missing file; it logs error #0 instead.
  EXPECT_FALSE(dir.Exists(kBlackHKeysFile));
  EXPECT_EQ(PaneTexts(), (std::vector<std::string>{"Error in function 'AddToBlack' #0"}));
}

TEST_F(ListFilesTest, HotListFilesAreWrittenInOrderAndDeletedAtShutDown) {
  WriteListFile(dir.File(kHotIdsFile), lists.HotIds);
  EXPECT_TRUE(dir.Exists(kHotIdsFile));
  // Writing an empty list still creates the file, which is then empty.
  EXPECT_EQ(dir.Read(kHotIdsFile), "");

  lists.HotHKeys.Add("00FF");
  lists.HotHKeys.Add("0a0a");
  WriteListFile(dir.File(kHotHKeysFile), lists.HotHKeys);
  // Entries are lowercased, kept in insertion order and each ended with CRLF.
  EXPECT_EQ(dir.Read(kHotHKeysFile), "00ff\r\n0a0a\r\n");

  DeleteHotListFiles(dir.path());
  EXPECT_FALSE(dir.Exists(kHotHKeysFile));
  EXPECT_FALSE(dir.Exists(kHotIdsFile));
  DeleteHotListFiles(dir.path());  // nothing left to delete: no error
  // A path whose directory does not exist makes the write throw.
  EXPECT_THROW(WriteListFile(dir.File("missing/dir.txt"), lists.HotIds), std::runtime_error);
}

}  // namespace
}  // namespace korvex
