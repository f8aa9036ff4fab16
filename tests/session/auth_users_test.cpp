// Online registry: lookups by uid and name, moves between worlds, removal.
#include "session/auth_users.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(AuthUsers, NativeAccountsAreFoundByUidAndEmulatorAccountsByLowerCaseName) {
  TAuthUsers users;
  users.Register(1, 42, "");                    // native world reports uid 42
  users.Register(2, 0, "alice");                // emulator world reports by name
  users.Register(2, 0, "Carol");                // reported with a capital
  EXPECT_EQ(users.ServerOf(42, "bob"), 1);      // the name of the attempt is not stored
  EXPECT_EQ(users.ServerOf(7, "ALICE"), 2);     // uid 7 unknown, falls back to the name
  EXPECT_EQ(users.ServerOf(7, "carol"), -1);    // stored "Carol" never equals "carol"
  EXPECT_EQ(users.FindByAccount("Carol"), -1);  // nor does the search key keep its capital
  EXPECT_EQ(users.ServerOf(0, ""), -1);
  EXPECT_EQ(users.FindByUid(0), -1);
  EXPECT_EQ(users.FindByUid(-5), -1);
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
  const std::string name25 = "abcdefghijklmnopqrstuvwxy";
  users.Register(1, 0, name25);
  ASSERT_EQ(users.Count(-1), 1);
  EXPECT_EQ(users.Users()[0].Account, "abcdefghijklmnopqrst");
  EXPECT_EQ(users.FindByAccount(name25), -1);
  EXPECT_EQ(users.FindByAccount("abcdefghijklmnopqrst"), 0);
}

TEST(AuthUsers, RemovalKeepsOrderAndRemoveServerCounts) {
  TAuthUsers users;
  users.Register(1, 10, "");
  users.Register(2, 11, "");
  users.Register(1, 12, "");
  users.Register(2, 0, "eve");
  users.Register(1, 13, "");

  EXPECT_FALSE(users.RemoveByUid(99));  // unknown logout: ignored
  EXPECT_FALSE(users.RemoveByAccount("nobody"));
  EXPECT_FALSE(users.Remove(-1));
  EXPECT_FALSE(users.Remove(5));

  EXPECT_EQ(users.RemoveServer(1), 3);
  ASSERT_EQ(users.Count(-1), 2);
  EXPECT_EQ(users.Users()[0].Uid, 11);
  EXPECT_EQ(users.Users()[1].Account, "eve");
  EXPECT_EQ(users.RemoveServer(1), 0);

  EXPECT_TRUE(users.RemoveByAccount("EVE"));
  EXPECT_EQ(users.Count(-1), 1);

  users.Register(4, 20, "");
  EXPECT_EQ(users.RemoveServer(-1), 2);
  EXPECT_EQ(users.Count(-1), 0);
}

}  // namespace
}  // namespace korvex
