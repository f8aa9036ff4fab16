// The guard decision: modes, hack attempts, cheat codes, window counts, lists,
// integrity and the log lines at their two levels.
#include "guard/guard_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "guard/list_files.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// The client's hKey; it also appears in the expected log lines and in the black hKey file entry.
constexpr const char* kKey = "00ff00ff00ff00ff";

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct GuardPolicyTest : testing::Test {
  GuardPolicyTest() {
    settings.ExtGuard = true;
    std::filesystem::create_directory(dir.File("log"));
    log.Configure(dir.File("log"), LogCategories{false, true, false});
    client.Account = "bob";
    client.Ip = "10.0.0.7";
    client.Guard.Present = true;
    client.Guard.hKey = kKey;
  }

  // Each check starts from a report of one game window (the decision rewrites the count).
  bool Check(uint8_t windows = 101) {
    // The context is built on each call, and its lambda reads sessionsOfKey at call time, so
    // changes to settings, lists or the session count between checks take effect.
    client.Guard.Windows = windows;
    GuardPolicyDeps context{settings,   lists,      log,   view,
                            cheatTotal, dir.path(), clock, [this](const TClient&) { return sessionsOfKey; }};
    return GuardCheckUser(client, context);
  }
  // Codes are 1-based: code n sets Cheats[n - 1].
  void Flag(int code) { client.Guard.Cheats[static_cast<size_t>(code - 1)] = 1; }
  std::vector<std::string> Pane() const {
    std::vector<std::string> out;
    for (const PaneLine& l : view.Pane()) out.push_back(l.text);
    return out;
  }
  // Lines that reached the guard file: level 7 only.
  std::string GuardFile() const {
    // An empty file name yields an empty string, so a guard file never opened reads as holding no
    // lines.
    const std::string& name = log.FileName("guard");
    return name.empty() ? std::string() : ReadWholeFile(name);
  }
  static std::string Line(const std::string& message) { return message + " (ID=bob, IP=10.0.0.7, hKey=" + kKey + ")"; }

  test::TempDir dir;
  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  TSettings settings;
  AccessLists lists;
  uint32_t cheatTotal = 0;
  // nullopt stands for a failed session count, which the window rules treat as "skip the test".
  std::optional<int64_t> sessionsOfKey = 0;
  TClient client;
};

TEST_F(GuardPolicyTest, WithoutAReportTheModeAndWhiteListDecide) {
  struct Case {
    int mode;
    bool white;
    bool admitted;
  };
  // Modes 0 and 7 admit anyone; modes 1 and 2 admit only a white-listed account. The line logged
  // has no hKey, and the stale CheatSum of 4 is always reset to 0.
  const Case cases[] = {{0, false, true},  {1, false, false}, {1, true, true},
                        {2, false, false}, {2, true, true},   {7, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " white " << c.white);
    settings.GuardMode = c.mode;
    lists.WhiteIds.Assign(c.white ? std::vector<std::string>{"bob"} : std::vector<std::string>{});
    lists.HotIds.Assign({"bob"});  // never consulted without a report
    // Resetting Guard clears Present, so each case runs without a report.
    client.Guard = TGuard{};
    client.Guard.CheatSum = 4;
    view.ClearPane();
    EXPECT_EQ(Check(), c.admitted);
    EXPECT_EQ(client.Guard.CheatSum, 0);
    EXPECT_EQ(Pane(), (std::vector<std::string>{"Unprotected (ID=bob, IP=10.0.0.7)"}));
  }
  EXPECT_EQ(GuardFile().find("Unprotected"), std::string::npos);  // level 8: window only
}

TEST_F(GuardPolicyTest, HackAttemptIsRefusedAndItsAccountGoesHotOnce) {
  client.Guard.HackAttempt = true;
  // The second refusal leaves HotIds with one entry: an account already hot is not added again.
  EXPECT_FALSE(Check());
  EXPECT_FALSE(Check());
  EXPECT_EQ(lists.HotIds.Entries(), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(Pane().front(), "Hack attempt (ID=bob, IP=10.0.0.7)");
  EXPECT_NE(GuardFile().find("Hack attempt (ID=bob, IP=10.0.0.7)"), std::string::npos);
}

TEST_F(GuardPolicyTest, CheatCodeRules) {
  struct Case {
    const char* name;
    std::vector<int> flags;
    std::vector<std::pair<int, int>> weights;  // code, setting
    int mode;
    std::vector<std::string> logged;
    int32_t sum;
    bool admitted;
    bool inGuardFile;  // the first logged line
  };
  // With no weights set, a single code sums to 1. Code 1 hides code 11, and code 3 hides code 2.
  // Weights 2e9 + 2e9 saturate at 2147483647 rather than wrapping negative.
  const Case cases[] = {
      {"1 clears 11", {1, 11}, {}, 0, {"Wicked Patcher"}, 1, true, true},
      {"3 clears 2", {2, 3}, {}, 0, {"ZarnWalker IG"}, 1, true, true},
      {"weights add up", {4, 5}, {{4, 3}, {5, 2}}, 0, {"Zarn.net", "Dead thread"}, 5, true, true},
      {"setting 0 only logs", {4}, {{4, 0}}, 0, {"Zarn.net"}, 0, true, true},
      {"setting -1 logs in the window only", {15}, {{15, -1}}, 0, {"ZRanger"}, 0, true, false},
      {"code 8 with a setting refuses and adds nothing", {8}, {{8, 5}}, 0, {"Blocked explorer"}, 0, false, true},
      {"code 8 with setting 0 passes", {8}, {{8, 0}}, 0, {"Blocked explorer"}, 0, true, true},
      {"a cheater in mode 1 is admitted", {9}, {}, 1, {"ZarnPacketHack"}, 1, true, true},
      {"a cheater in mode 2 is refused", {9}, {}, 2, {"ZarnPacketHack"}, 1, false, true},
      {"huge settings do not wrap",
       {4, 5},
       {{4, 2'000'000'000}, {5, 2'000'000'000}},
       0,
       {"Zarn.net", "Dead thread"},
       2'147'483'647,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log directory per case means the guard-file check sees only this case's lines.
    test::TempDir caseDir;
    std::filesystem::create_directory(caseDir.File("log"));
    log.Configure(caseDir.File("log"), LogCategories{false, true, false});
    // Starting from default settings keeps the weights of earlier cases from leaking; only mode
    // and weights are copied over.
    TSettings fresh;
    fresh.ExtGuard = true;
    fresh.GuardMode = c.mode;
    for (const auto& [code, weight] : c.weights) fresh.CheatWeight[static_cast<size_t>(code)] = weight;
    settings.GuardMode = fresh.GuardMode;
    settings.CheatWeight = fresh.CheatWeight;
    client.Guard.Cheats = {};
    for (int code : c.flags) Flag(code);
    // A mode-2 refusal makes the key hot; clearing it keeps the next case from being refused at
    // the hot-key check.
    lists.HotHKeys.Clear();
    view.ClearPane();
    EXPECT_EQ(Check(), c.admitted);
    EXPECT_EQ(client.Guard.CheatSum, c.sum);
    std::vector<std::string> expected;
    for (const std::string& name : c.logged) expected.push_back(Line(name));
    EXPECT_EQ(Pane(), expected);
    EXPECT_EQ(GuardFile().find(expected.front()) != std::string::npos, c.inGuardFile);
  }
}

// Trace: weight 3 brings the total to 3, weight 2 brings it to 5, and a clean report adds nothing,
// leaving 5 on the status panel.
TEST_F(GuardPolicyTest, PenaltyPointsAddToTheRunningTotal) {
  settings.CheatWeight[4] = 3;
  Flag(4);
  Check();
  settings.CheatWeight[4] = 2;
  Check();
  client.Guard.Cheats = {};
  Check();  // no cheat: nothing added
  EXPECT_EQ(cheatTotal, 5u);
  EXPECT_EQ(view.Status(StatusPanel::Cheats), "Cheats: 5");
}

TEST_F(GuardPolicyTest, ModeTwoBarsTheKeyAndBlacklistsItOnce) {
  settings.GuardMode = 2;
  settings.HotToBlack = true;
  // The file exists empty, so the appended line is the whole content checked below.
  dir.Write(kBlackHKeysFile, "");
  Flag(6);
  EXPECT_FALSE(Check());
  // The key is already hot, so it is neither appended to the file nor announced a second time;
  // exactly one "New black hKey" line is expected.
  EXPECT_FALSE(Check());  // already hot: no second AddToBlack
  EXPECT_EQ(lists.HotHKeys.Entries(), (std::vector<std::string>{kKey}));
  EXPECT_EQ(dir.Read(kBlackHKeysFile), std::string(kKey) + " ; ID=bob, IP=10.0.0.7 (16.12.2026 10:20:30)\r\n");
  int added = 0;
  for (const std::string& line : Pane()) added += line == std::string("New black hKey ") + kKey;
  EXPECT_EQ(added, 1);

  // Without HotToBlack the key only goes hot.
  settings.HotToBlack = false;
  // A different key, so the HotHKeys result cannot come from the first key.
  client.Guard.hKey = "1111222233334444";
  EXPECT_FALSE(Check());
  EXPECT_TRUE(lists.HotHKeys.Contains("1111222233334444"));
  EXPECT_EQ(dir.Read(kBlackHKeysFile).find("1111222233334444"), std::string::npos);

  // A clean report from a hot key is refused at the list check.
  client.Guard.Cheats = {};
  view.ClearPane();
  EXPECT_FALSE(Check());
  EXPECT_EQ(Pane(), (std::vector<std::string>{"Hot hKey (ID=bob, IP=10.0.0.7, hKey=1111222233334444)"}));
}

TEST_F(GuardPolicyTest, WindowCountRules) {
  struct Case {
    int windows;
    bool oldWithoutClient;
    bool trader;
    int maxWin;
    bool hMaxWin;
    std::optional<int64_t> others;
    const char* refusal;  // nullptr: admitted
    int windowsAfter;
  };
  // Reports of 100 or more are rewritten to windows minus 100 (103 to 3, which passes MaxWin 3;
  // 104 to 4, which fails). MaxWin -1 refuses even one window. With HMaxWin and limit 3, 3 other
  // sessions refuse and 2 admit.
  const Case cases[] = {
      {0, true, false, 0, false, 0, "Without client", 0},
      {0, false, true, 0, false, 0, nullptr, 0},
      {50, false, false, 0, false, 0, "Without client", 50},
      {50, true, false, 0, false, 0, nullptr, 50},
      {100, false, false, 0, false, 0, nullptr, 100},
      {100, false, false, 3, false, 0, "Too many clients", 100},
      {103, false, false, 3, false, 0, nullptr, 3},
      {104, false, false, 3, false, 0, "Too many clients", 4},
      {101, false, false, -1, false, 0, "Too many clients", 1},
      {101, false, false, 3, true, 3, "Too many clients", 1},
      {101, false, false, 3, true, 2, nullptr, 1},
      {101, false, false, 3, true, std::nullopt, nullptr, 1},  // the count failed: test skipped
      {101, false, false, 0, true, 99, nullptr, 1},            // no limit: no count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "windows " << c.windows << " maxWin " << c.maxWin << " others "
                                    << c.others.value_or(-1));
    settings.OldWithoutClient = c.oldWithoutClient;
    settings.TraderCRC = c.trader ? "*" : "";
    settings.MaxWin = c.maxWin;
    settings.HMaxWin = c.hMaxWin;
    sessionsOfKey = c.others;
    view.ClearPane();
    // The window count is stored as a byte, so the cases stay within 0 to 255.
    EXPECT_EQ(Check(static_cast<uint8_t>(c.windows)), c.refusal == nullptr);
    EXPECT_EQ(client.Guard.Windows, c.windowsAfter);
    if (c.refusal) {
      EXPECT_EQ(Pane().back(), Line(c.refusal));
    }
  }
}

// Clearing the lists one at a time shows the order: black hKey first, then hot hKey, then hot ID,
// one pane line per refusal.
TEST_F(GuardPolicyTest, BlackAndHotListsRefuseInOrder) {
  lists.BlackHKeys.Assign({kKey});
  lists.HotHKeys.Assign({kKey});
  lists.HotIds.Assign({"bob"});
  EXPECT_FALSE(Check());
  lists.BlackHKeys.Clear();
  EXPECT_FALSE(Check());
  lists.HotHKeys.Clear();
  EXPECT_FALSE(Check());
  lists.HotIds.Clear();
  EXPECT_TRUE(Check());
  EXPECT_EQ(Pane(), (std::vector<std::string>{Line("Black hKey"), Line("Hot hKey"), Line("Hot ID")}));
  EXPECT_EQ(GuardFile().find("Black hKey"), std::string::npos);  // level 8
}

TEST_F(GuardPolicyTest, IntegrityAndTraderRules) {
  client.Guard.Integrity = {0x0000abcdu, 0x12345678u};
  // The first check has no CRC settings, and the report alone clears Trader.
  client.Trader = true;  // set for a trader without a report; a report clears it
  EXPECT_TRUE(Check());
  EXPECT_FALSE(client.Trader);

  struct Case {
    const char* clientCrc;
    const char* guardCrc;
    const char* traderCrc;
    int traderAdv;
    bool paid;
    const char* firstLine;  // nullptr: nothing logged
    bool admitted;
    bool trader;
  };
  // Integrity word 0 is matched against ClientCRC (case-insensitively: "0000ABCD" matches
  // 0x0000abcd) and word 1 against GuardCRC. An empty setting skips its test, and a modified guard
  // outranks a trader match.
  const Case cases[] = {
      {"0000ABCD, 1111*", "12345678", "", 0, false, nullptr, true, false},
      {"1111*", "", "", 0, false, "Modified client", false, false},
      {"", "87654321", "", 0, false, "Modified guard", false, false},
      {"1111*", "", "0000abcd", 0, false, "Trader", true, true},  // a trader client is no modified client
      {"", "", "0000abcd", 2, false, "Trader", false, true},      // its subscription has run out
      {"", "", "0000abcd", 2, true, "Trader", true, true},
      {"", "87654321", "0000abcd", 0, false, "Modified guard", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clientCrc << " | " << c.guardCrc << " | " << c.traderCrc);
    settings.ClientCRC = c.clientCrc;
    settings.GuardCRC = c.guardCrc;
    settings.TraderCRC = c.traderCrc;
    settings.TraderAdv = c.traderAdv;
    client.TraderPaid = c.paid;
    view.ClearPane();
    EXPECT_EQ(Check(), c.admitted);
    EXPECT_EQ(client.Trader, c.trader);
    if (c.firstLine) {
      ASSERT_FALSE(Pane().empty());
      EXPECT_EQ(Pane().front(), Line(c.firstLine));
    } else {
      EXPECT_TRUE(Pane().empty());
    }
    // An unpaid subscription with TraderAdv 2 ends the pane with the expiry line after the Trader
    // line.
    if (c.traderAdv == 2 && !c.paid) {
      EXPECT_EQ(Pane().back(), Line("TraderAdv expired"));
    }
  }
}

TEST_F(GuardPolicyTest, UnexpectedErrorRefuses) {
  // MaxWin 5 with HMaxWin and one window makes the decision call the throwing counter; the
  // exception becomes a refusal and a single error line.
  settings.MaxWin = 5;
  settings.HMaxWin = true;
  client.Guard.Windows = 101;
  GuardPolicyDeps context{
      settings,   lists,
      log,        view,
      cheatTotal, dir.path(),
      clock,      [](const TClient&) -> std::optional<int64_t> { throw std::runtime_error("boom"); }};
  EXPECT_FALSE(GuardCheckUser(client, context));
  EXPECT_EQ(Pane(), (std::vector<std::string>{"Error in function 'GuardCheckUser' #0"}));
}

}  // namespace
}  // namespace korvex
