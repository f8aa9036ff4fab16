// Online registry: lookups by uid and name, moves between worlds, removal.
#include "session/auth_users.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(AuthUsers, NativeAccountsAreFoundByUidAndEmulatorAccountsByNameInAnyCase) {
  TAuthUsers users;
  users.Register(1, 42, "");                 // native world reports uid 42
  users.Register(2, 0, "alice");             // emulator world reports by name
  users.Register(2, 0, "Carol");             // reported with a capital
  EXPECT_EQ(users.ServerOf(42, "bob"), 1);   // the name of the attempt is not stored
  EXPECT_EQ(users.ServerOf(7, "ALICE"), 2);  // uid 7 unknown, falls back to the name
  EXPECT_EQ(users.ServerOf(7, "carol"), 2);  // the login's lower-cased name finds "Carol"
  EXPECT_EQ(users.FindByAccount("cAROL"), 2);
  EXPECT_EQ(users.Users()[2].Account, "Carol");  // kept as reported
  EXPECT_EQ(users.ServerOf(0, ""), -1);
  EXPECT_EQ(users.FindByUid(0), -1);
  EXPECT_EQ(users.FindByUid(-5), -1);
}

// A world server reports a name in whatever form it has; the login and the
// logout name the account in theirs. Every form of one name is one entry: a
// second report does not add it again and one logout removes it.
TEST(AuthUsers, EveryFormOfANameIsOneEntry) {
  struct Case {
    const char* what;
    std::string reported;  // in the players-in-game report
    std::string login;     // as a login names it: lower-cased and cleaned
    std::string logout;    // as the logout report names it
  };
  const std::string long25 = "Abcdefghijklmnopqrstuvwxy";
  const Case cases[] = {
      {"capitals", "Carol", "carol", "CAROL"},
      {"longer than 20", long25, "abcdefghijklmnopqrstuvwxy", long25},
      {"logout cut differently", long25, "abcdefghijklmnopqrst", "Abcdefghijklmnopqrstuvwxyz"},
      {"a character cleaning changes", "Zo\xEB", "zo?", "Zo\xEB"},
      {"apostrophe", "d'Arc", "d?arc", "d?Arc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAuthUsers users;
    users.Register(2, 0, c.reported);
    users.Register(2, 0, c.reported);
    ASSERT_EQ(users.Count(-1), 1);
    EXPECT_EQ(users.ServerOf(0, c.login), 2);
    EXPECT_TRUE(users.RemoveByAccount(c.logout));
    EXPECT_EQ(users.Count(-1), 0);
    EXPECT_EQ(users.ServerOf(0, c.login), -1);
  }
}

TEST(AuthUsers, RegisterIgnoresInvalidReportsAndMovesExistingEntries) {
  TAuthUsers users;
  users.Register(-1, 42, "bob");
  users.Register(1, 0, "");
  users.Register(1, -3, "");
  EXPECT_EQ(users.Count(-1), 0);

  users.Register(1, 42, "");
  users.Register(3, 42, "");  // same uid from another world: moved, not doubled
  ASSERT_EQ(users.Count(-1), 1);
  EXPECT_EQ(users.Users()[0].ServerId, 3);
  EXPECT_EQ(users.Count(1), 0);
  EXPECT_EQ(users.Count(3), 1);

  users.Register(1, 0, "dave");
  users.Register(2, 0, "dave");
  EXPECT_EQ(users.Count(-1), 2);
  EXPECT_EQ(users.ServerOf(0, "dave"), 2);
}

TEST(AuthUsers, LongNamesAreCutToTwentyCharacters) {
  TAuthUsers users;
  users.Register(1, 0, "abcdefghijklmnopqrstuvwxy");
  ASSERT_EQ(users.Count(-1), 1);
  EXPECT_EQ(users.Users()[0].Account, "abcdefghijklmnopqrst");
  EXPECT_EQ(users.FindByAccount("abcdefghijklmnopqrst"), 0);
  EXPECT_EQ(users.FindByAccount("abcdefghijklmnopqrs"), -1);  // a prefix is another name
}

// A removal moves the last entry into the freed place: every entry left is
// still found by its uid and its name, whichever place it has now.
TEST(AuthUsers, RemovalLeavesEveryOtherEntryFindableAndRemoveServerCounts) {
  TAuthUsers users;
  users.Register(1, 10, "");
  users.Register(2, 11, "");
  users.Register(1, 12, "");
  users.Register(2, 0, "eve");
  users.Register(1, 13, "");
  users.Register(2, 0, "Mallory");

  EXPECT_FALSE(users.RemoveByUid(99));  // unknown logout: ignored
  EXPECT_FALSE(users.RemoveByAccount("nobody"));
  EXPECT_FALSE(users.Remove(-1));
  EXPECT_FALSE(users.Remove(6));

  EXPECT_EQ(users.RemoveServer(1), 3);
  ASSERT_EQ(users.Count(-1), 3);
  for (const int32_t gone : {10, 12, 13}) EXPECT_EQ(users.FindByUid(gone), -1) << gone;
  EXPECT_EQ(users.ServerOf(11, ""), 2);
  EXPECT_EQ(users.Users()[static_cast<size_t>(users.FindByAccount("EVE"))].Account, "eve");
  EXPECT_EQ(users.Users()[static_cast<size_t>(users.FindByAccount("mallory"))].Account, "Mallory");
  EXPECT_EQ(users.RemoveServer(1), 0);

  EXPECT_TRUE(users.RemoveByAccount("EVE"));
  EXPECT_TRUE(users.RemoveByUid(11));
  ASSERT_EQ(users.Count(-1), 1);
  EXPECT_EQ(users.ServerOf(0, "mallory"), 2);

  users.Register(4, 20, "");
  EXPECT_EQ(users.RemoveServer(-1), 2);
  EXPECT_EQ(users.Count(-1), 0);
  EXPECT_EQ(users.ServerOf(20, "mallory"), -1);
}

// A world that reports an entry's uid together with another entry's name
// leaves the name held twice: removing either entry leaves the other found.
TEST(AuthUsers, ANameHeldTwiceIsFoundUntilBothEntriesGo) {
  TAuthUsers users;
  users.Register(1, 0, "dave");  // reported by name
  users.Register(2, 7, "");      // reported by uid
  users.Register(2, 7, "Dave");  // the uid's entry now carries the name too
  ASSERT_EQ(users.Count(-1), 2);
  EXPECT_EQ(users.ServerOf(0, "dave"), 1) << "the older entry first";
  EXPECT_TRUE(users.Remove(0));
  EXPECT_EQ(users.ServerOf(0, "dave"), 2);
  EXPECT_EQ(users.ServerOf(7, ""), 2);
  EXPECT_TRUE(users.RemoveByAccount("DAVE"));
  EXPECT_EQ(users.ServerOf(7, "dave"), -1);
}

}  // namespace
}  // namespace korvex
