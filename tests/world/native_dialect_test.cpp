// Messages of a native world server: play answers, player reports, the user
// count, blocking, and the player list it sends after connecting.
#include <gtest/gtest.h>

#include "link_fixture.h"
#include "session/packet.h"
#include "world/link_messages.h"

namespace korvex::test {
namespace {

class NativeDialectTest : public WorldLinkTest {
 protected:
  void SetUp() override {
    SetEntries({{1, "10.0.0.1"}, {7, "10.0.0.7"}});
    Accept(1, "10.0.0.7");
    ClearSent();
  }
};

// Only client 9 qualifies: client 3 has the uid but is not logged in, and client 4 is no longer in
// use. The two-byte message carries too few bytes for a uid, reads as -1 and reaches nobody.
TEST_F(NativeDialectTest, PlayGrantReachesTheLoggedInClientWithThatUid) {
  LoggedInClient(3, 500, "alice");
  clients[3].Client.LoggedIn = false;  // same uid, but not past the account check
  LoggedInClient(9, 500, "alice");
  LoggedInClient(4, 501, "bob");
  clients[4].InUse = false;  // a closed session keeps its last values

  DeliverPayload(1, NativePlayGranted(500, 0x11223344));
  DeliverPayload(1, NativePlayGranted(501, 5));                   // the session has gone
  DeliverPayload(1, NativePlayGranted(999, 6));                   // nobody
  DeliverPayload(1, Bytes{native_in::kPlayGranted, 0xF4, 0x01});  // short: uid -1
  // The call names client 9, world id 7 and the key 0x11223344 printed in decimal.
  EXPECT_EQ(play.calls, std::vector<std::string>{"play ok 9 7 287454020"});
}

// The refusal for uid 42 reaches client 2 as a single final call; no play grant is made.
TEST_F(NativeDialectTest, PlayRefusalEndsTheClientsDialogue) {
  LoggedInClient(2, 42, "carol");
  DeliverPayload(1, NativePlayRefused(42));
  EXPECT_EQ(play.calls, std::vector<std::string>{"final 2 6 1"});
}

// An in-report registers the uid under world 7 whether or not an account row exists (uid 11 has
// none). An out-report updates the account row whether or not the uid was registered.
TEST_F(NativeDialectTest, PlayerReportsKeepTheOnlineRegistryAndRecordTheLogout) {
  AddAccount(10, "ten", 7, "2026-12-16 10:00:00");
  AddAccount(12, "twelve", 7, "2026-12-16 10:00:00");
  DeliverPayload(1, NativePlayerIn(10));
  DeliverPayload(1, NativePlayerIn(11));
  EXPECT_EQ(users.ServerOf(10, ""), 7);
  EXPECT_EQ(view.Status(StatusPanel::Users), "Users: 2");

  DeliverPayload(1, NativePlayerOut(10));
  DeliverPayload(1, NativePlayerOut(12));                 // never reported in: the row is still updated
  DeliverPayload(1, Bytes{native_in::kPlayerOut, 0x01});  // short: matches no row
  EXPECT_EQ(users.FindByUid(10), -1);
  // Only uid 11 is still registered after 10 goes out.
  EXPECT_EQ(users.Count(-1), 1);
  EXPECT_EQ(AccountColumn(10, "last_logout"), "2026-12-16 10:20:30");
  EXPECT_EQ(AccountColumn(12, "last_logout"), "2026-12-16 10:20:30");
  EXPECT_FALSE(LogHas("Error in function 'ServerPacket' #0"));  // a short uid is no error
  EXPECT_EQ(view.Status(StatusPanel::Users), "Users: 1");
}

// Users is players times the global multiplier times the world's own factor, rounded half to even.
// For example, 7 x 0.5 = 3.5 rounds to 4, while 5 x 0.5 = 2.5 rounds to 2. MaxUsers becomes the
// sent limit, or the scaled count if that is larger, and the last case's infinite product is
// clamped to INT32_MAX. Every case overwrites the same entry.
TEST_F(NativeDialectTest, UserCountIsScaledRoundedHalfToEvenAndLiftsTheLimit) {
  struct Case {
    uint16_t players, limit;
    double multiplier, online;
    int32_t users, maxUsers;
  };
  const Case cases[] = {
      {1000, 1200, 1.5, 1.0, 1500, 1500},  // the limit is raised to the count
      {1000, 2000, 1.5, 1.0, 1500, 2000},
      {5, 100, 0.5, 1.0, 2, 100},    // 2.5 goes down to even
      {7, 100, 0.5, 1.0, 4, 100},    // 3.5 goes up to even
      {3, 100, 1.0, 0.5, 2, 100},    // 1.5 goes up to even
      {100, 0, 1.0, 2.0, 200, 200},  // the world's own factor
      {65535, 65535, 1.0, 1.0, 65535, 65535},
      {10, 5, 1e300, 1e300, 2147483647, 2147483647},  // a wild factor is clamped, not overflowed
  };
  for (const Case& c : cases) {
    settings.Multiplier = c.multiplier;
    servers[1].OnlineMultiplier = c.online;
    DeliverPayload(1, NativeUserCount(c.players, c.limit));
    EXPECT_EQ(servers[1].Users, c.users) << c.players << " x " << c.multiplier << " x " << c.online;
    EXPECT_EQ(servers[1].MaxUsers, c.maxUsers) << c.players << " x " << c.multiplier << " x " << c.online;
  }
}

// Only the exact length of NativeUserCount is read. One byte more, or a four-byte message, leaves
// Users at 0 and MaxUsers at the entry's prior 5000, and prints nothing.
TEST_F(NativeDialectTest, UserCountOfAnyOtherLengthIsIgnored) {
  Bytes eight = NativeUserCount(10, 20);
  eight.push_back(0);
  DeliverPayload(1, eight);
  DeliverPayload(1, Bytes{native_in::kUserCount, 10, 0, 20});
  EXPECT_EQ(servers[1].Users, 0);
  EXPECT_EQ(servers[1].MaxUsers, 5000);
  EXPECT_EQ(view.Pane().size(), 1u);  // only the connect line: nothing to report
}

// Unlike a short player-out report, a block message one uid-plus-flag short of complete logs the
// packet error, and the row keeps its flag of 3.
TEST_F(NativeDialectTest, BlockAccountUpdatesTheRowAndAShortOneIsAnError) {
  AddAccount(77, "blocked", 7, "");
  DeliverPayload(1, NativeBlockAccount(77, 3));
  EXPECT_EQ(AccountColumn(77, "block_flag"), "3");
  DeliverPayload(1, Bytes{native_in::kBlockAccount, 77, 0, 0, 0, 9});
  EXPECT_EQ(AccountColumn(77, "block_flag"), "3");
  EXPECT_EQ(LastLog(), "Error in function 'ServerPacket' #0");
}

// The answer frame is opcode 5 followed by the announced count as a little-endian int32. It echoes
// the count written in the list, not the number of records that were read.
TEST_F(NativeDialectTest, PlayerListRegistersWhatItCarriesAndAnswersWhatItAnnounces) {
  DeliverPayload(1, NativePlayerList(5, {{"first", 31}, {"second", 32}}));
  EXPECT_EQ(users.Count(7), 2);
  EXPECT_EQ(users.ServerOf(31, ""), 7);
  EXPECT_EQ(users.ServerOf(32, ""), 7);
  EXPECT_EQ(FramesTo(1), std::vector<Bytes>{(Bytes{0x05, 5, 0, 0, 0})});
  EXPECT_EQ(LastLog(), "Block with players (5)");
  EXPECT_EQ(view.Pane().back().colour, kGreen);
  EXPECT_EQ(view.Status(StatusPanel::Users), "Users: 2");
}

// Each case starts from an empty user registry and no sent frames. Records are read only while the
// count allows and while a whole record remains, yet the answer always echoes the count as
// announced, with -1 when the count itself is missing.
TEST_F(NativeDialectTest, PlayerListEdgeCases) {
  struct Case {
    const char* name;
    Bytes payload;
    int registered;
    int32_t answered;
  };
  Bytes truncatedUid = NativePlayerList(2, {{"a", 41}});
  truncatedUid.push_back('b');
  truncatedUid.push_back(0);
  truncatedUid.push_back(42);  // uid cut short: registers nothing
  const Case cases[] = {
      {"empty list", NativePlayerList(0, {}), 0, 0},
      {"negative count", NativePlayerList(-3, {{"a", 51}}), 0, -3},
      {"count below records", NativePlayerList(1, {{"a", 61}, {"b", 62}}), 1, 1},
      {"uid cut short", truncatedUid, 1, 2},
      {"no count at all", Bytes{native_in::kPlayerList}, 0, -1},
  };
  for (const Case& c : cases) {
    users.Clear();
    ClearSent();
    DeliverPayload(1, c.payload);
    EXPECT_EQ(users.Count(-1), c.registered) << c.name;
    ASSERT_EQ(FramesTo(1).size(), 1u) << c.name;
    EXPECT_EQ(FramesTo(1)[0], NativePlayerListAnswer(c.answered)) << c.name;
    EXPECT_EQ(LastLog(), "Block with players (" + std::to_string(c.answered) + ")") << c.name;
  }
}

// An unknown opcode, a one-byte message and an empty delivery send nothing and add no pane line
// beyond the connect line.
TEST_F(NativeDialectTest, UnknownOpcodesAndTinyPacketsAreIgnored) {
  DeliverPayload(1, Bytes{0x04, 1, 2, 3, 4});
  DeliverPayload(1, Bytes{0x7F});
  Deliver(1, Bytes{});
  EXPECT_TRUE(frames.sent.empty());
  EXPECT_EQ(view.Pane().size(), 1u);
}

// Plug puts a simulated world on slot 1, and Exchange carries the traffic both ways until it
// settles. The sim answers with the play key 0x0BADF00D (195948557) and reports 12 of 300 players.
TEST_F(NativeDialectTest, SimulatedWorldAnswersPlayRequestsAndUserCounts) {
  WorldSimOptions options;
  options.playKey = 0x0BADF00D;
  options.players = 12;
  options.playerLimit = 300;
  WorldSimProtocol& sim = Plug(1, options);

  // What the client side sends: the play request of a logged-in client.
  LoggedInClient(5, 321, "dave");
  // The request is the opcode, the uid, the account name and 44 zero bytes.
  Bytes request{native_out::kPlayRequest};
  WriteD(request, 321);
  WriteS(request, "dave");
  request.resize(request.size() + 44, 0);
  registry.SendToServer(request, 1);
  registry.SendToServer(NativeUserCountRequest(), 1);
  Exchange();

  ASSERT_EQ(sim.PlayRequests().size(), 1u);
  EXPECT_EQ(sim.PlayRequests()[0].account, "dave");
  EXPECT_EQ(play.calls, std::vector<std::string>{"play ok 5 7 195948557"});
  EXPECT_EQ(sim.UserCountRequests(), 1);
  EXPECT_EQ(servers[1].Users, 12);
  EXPECT_EQ(servers[1].MaxUsers, 300);
}

}  // namespace
}  // namespace korvex::test
