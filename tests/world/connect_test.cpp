// Binding world-server connections to registry entries, the greetings of both
// dialects, and the unbinding that logs a world's players out.
#include <gtest/gtest.h>

#include "link_fixture.h"
#include "session/packet.h"
#include "world/link_messages.h"

namespace korvex::test {
namespace {

using ConnectTest = WorldLinkTest;

TEST_F(ConnectTest, TwoServersOnOneAddressTakeEntriesInOrderAndAThirdIsRefused) {
  SetEntries({{4, "10.0.0.*"}, {9, "10.0.0.5, 10.0.0.6"}, {2, "192.168.*"}});
  Accept(1, "10.0.0.5");
  Accept(2, "10.0.0.5");
  Accept(3, "10.0.0.5");

  EXPECT_EQ(servers[0].Slot, 1);
  EXPECT_EQ(servers[1].Slot, 2);
  EXPECT_EQ(servers[2].Slot, -1);
  EXPECT_EQ(slots[1].Server.ServerIndex, 0);
  EXPECT_EQ(slots[2].Server.ServerIndex, 1);
  EXPECT_EQ(slots[3].Server.ServerIndex, -1);
  EXPECT_FALSE(slots[1].CloseRequest);
  EXPECT_TRUE(slots[3].CloseRequest);
  EXPECT_TRUE(LogHas("New world server connection: IP = 10.0.0.5, Type = PTS, Id = 4."));
  EXPECT_TRUE(LogHas("New world server connection: IP = 10.0.0.5, Type = PTS, Id = 9."));
  EXPECT_EQ(LastLog(), "New world server connection: IP = 10.0.0.5, Type = PTS. Already connected!");
  EXPECT_EQ(view.Pane().back().colour, kRed);
  EXPECT_EQ(view.Status(StatusPanel::Servers), "Servers: 2");

  // The native hello, byte for byte, once to each bound entry and never to the refused one.
  const Bytes hello{0x03, 0x38, 0x9E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(FramesTo(1), std::vector<Bytes>{hello});
  EXPECT_EQ(FramesTo(2), std::vector<Bytes>{hello});
  EXPECT_EQ(frames.sent.size(), 2u);
  EXPECT_EQ(servers[0].MaxUsers, 5000);
  EXPECT_FALSE(servers[0].IsZarnJ);
}

TEST_F(ConnectTest, AnUnknownAddressIsClosedWithoutAWord) {
  SetEntries({{1, "10.0.0.1"}});
  Accept(1, "10.9.9.9");
  EXPECT_EQ(LastLog(), "New world server connection: IP = 10.9.9.9, Type = PTS. Non-registered!");
  EXPECT_TRUE(slots[1].CloseRequest);
  EXPECT_EQ(servers[0].Slot, -1);
  EXPECT_TRUE(frames.sent.empty());
}

TEST_F(ConnectTest, AFrontNamesItsMasterInTheLog) {
  SetEntries({{1, "10.0.0.1"}, {2, "10.0.0.2", 1}, {3, "10.0.0.3", 77}});
  Accept(1, "10.0.0.2");
  Accept(2, "10.0.0.3");
  EXPECT_TRUE(LogHas("New world server connection: IP = 10.0.0.2, Type = PTS, Id = 2, Master = 1."));
  // A master id that names no entry is no master.
  EXPECT_TRUE(LogHas("New world server connection: IP = 10.0.0.3, Type = PTS, Id = 3."));
  EXPECT_EQ(view.Pane()[0].colour, kGreen);
}

TEST_F(ConnectTest, EmulatorWorldGetsTheModulusUnderTheInitialKey) {
  settings.ZarnIp = "*";
  SetEntries({{5, "*"}});
  Accept(1, "127.0.0.1");
  EXPECT_EQ(LastLog(), "New world server connection: IP = 127.0.0.1, Type = ZarnJ, Id = 5.");
  ASSERT_EQ(frames.sent.size(), 1u);
  EXPECT_TRUE(servers[0].IsZarnJ);

  // Revision 259, modulus length + 1, a zero byte, the modulus; sealed and
  // enciphered under the 22-byte built-in key.
  Bytes expected{0x00, 0x03, 0x01, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), TestLinkKey().Modulus().begin(), TestLinkKey().Modulus().end());
  TBlowfishContext initial;
  const Bytes key = ZarnInitialKeyBytes(settings.ZarnInitialKey);
  ASSERT_EQ(key.size(), 22u);
  EXPECT_EQ(key.back(), 0);
  BlowfishInit(key, initial);
  const Bytes opened = BlowfishDecrypt(frames.sent[0].body, initial);
  ASSERT_EQ(opened.size(), 80u);  // 74 + 4 zero bytes, padded to 80
  EXPECT_EQ(opened, SealLinkPayload(expected));
}

TEST_F(ConnectTest, TheDialectFollowsTheEmulatorAddressMasks) {
  settings.ZarnIp = "10.0.1.*";
  SetEntries({{1, "10.0.*"}, {2, "10.0.*"}});
  Accept(1, "10.0.1.7");
  Accept(2, "10.0.2.7");
  EXPECT_TRUE(servers[0].IsZarnJ);
  EXPECT_FALSE(servers[1].IsZarnJ);
  EXPECT_EQ(FramesTo(1)[0].size(), 80u);  // the sealed init
  EXPECT_EQ(FramesTo(2)[0], NativeHello());
}

TEST_F(ConnectTest, DisconnectingAMasterLogsOutItsPlayersAndThoseOfItsFronts) {
  SetEntries({{1, "10.0.0.1"}, {2, "10.0.0.2", 1}, {3, "10.0.0.3", 1}, {4, "10.0.0.4"}});
  const std::string earlier = "2026-12-16 10:00:00";
  AddAccount(100, "on_master", 1, earlier);
  AddAccount(101, "on_front_a", 2, earlier);
  AddAccount(102, "on_front_b", 3, earlier);
  AddAccount(103, "logged_out", 1, "");  // never logged in since its last logout
  AddAccount(400, "elsewhere", 4, earlier);
  Accept(1, "10.0.0.1");
  Accept(2, "10.0.0.2");
  Accept(3, "10.0.0.4");
  DeliverPayload(1, NativePlayerIn(100));
  DeliverPayload(1, NativePlayerIn(101));
  DeliverPayload(3, NativePlayerIn(400));
  DeliverPayload(1, NativeUserCount(2, 100));
  ASSERT_EQ(users.Count(-1), 3);

  // A front going away leaves the master's players and the database alone.
  Disconnect(2);
  EXPECT_EQ(LastLog(), "Close connection from 10.0.0.2");
  EXPECT_EQ(servers[1].Slot, -1);
  EXPECT_EQ(users.Count(-1), 3);
  EXPECT_EQ(AccountColumn(101, "last_logout"), "1900-01-01 00:00:00");

  Disconnect(1);
  EXPECT_TRUE(LogHas("Close connection from 10.0.0.1"));
  EXPECT_EQ(slots[1].Server.ServerIndex, -1);
  EXPECT_EQ(servers[0].Slot, -1);
  EXPECT_EQ(servers[0].Users, 0);
  EXPECT_EQ(servers[0].MaxUsers, 0);
  EXPECT_EQ(users.Count(1), 0);
  EXPECT_EQ(users.Count(4), 1);
  const std::string now = "2026-12-16 10:20:30";
  EXPECT_EQ(AccountColumn(100, "last_logout"), now);
  EXPECT_EQ(AccountColumn(101, "last_logout"), now);
  EXPECT_EQ(AccountColumn(102, "last_logout"), now);
  EXPECT_EQ(AccountColumn(103, "last_logout"), "1900-01-01 00:00:00");
  EXPECT_EQ(AccountColumn(400, "last_logout"), "1900-01-01 00:00:00");
  EXPECT_EQ(view.Status(StatusPanel::Servers), "Servers: 1");
  EXPECT_EQ(view.Status(StatusPanel::Users), "Users: 1");

  // The entry is free again at once.
  Accept(4, "10.0.0.1");
  EXPECT_EQ(servers[0].Slot, 4);
}

// A front with its own link reports its own players; they are online on the
// front, not on the master, and go when that link does.
TEST_F(ConnectTest, AFrontsOwnPlayersGoWithItsLinkAndTheMastersStay) {
  SetEntries({{1, "10.0.0.1"}, {2, "10.0.0.2", 1}});
  const std::string earlier = "2026-12-16 10:00:00";
  AddAccount(100, "on_master", 1, earlier);
  AddAccount(200, "on_front", 2, earlier);
  Accept(1, "10.0.0.1");
  Accept(2, "10.0.0.2");
  DeliverPayload(1, NativePlayerIn(100));
  DeliverPayload(2, NativePlayerIn(200));
  DeliverPayload(2, NativePlayerIn(201));
  ASSERT_EQ(users.Count(2), 2);

  Disconnect(2);
  EXPECT_EQ(users.Count(2), 0);
  EXPECT_EQ(users.ServerOf(200, ""), -1);  // a new login of that account is no double login
  EXPECT_EQ(users.ServerOf(100, ""), 1);
  EXPECT_EQ(view.Status(StatusPanel::Users), "Users: 1");
  // The master is still up: the database keeps both rows as they were.
  EXPECT_EQ(AccountColumn(100, "last_logout"), "1900-01-01 00:00:00");
  EXPECT_EQ(AccountColumn(200, "last_logout"), "1900-01-01 00:00:00");
}

// A link this daemon closes as it hands serving over to another: the world
// reconnects there and its players play on, so the database keeps them online;
// this daemon forgets them all the same.
TEST_F(ConnectTest, ALinkClosedOnAHandOverRecordsNoLogout) {
  SetEntries({{1, "10.0.0.1"}});
  AddAccount(100, "playing", 1, "2026-12-16 10:00:00");
  Accept(1, "10.0.0.1");
  DeliverPayload(1, NativePlayerIn(100));
  ASSERT_EQ(users.Count(1), 1);

  link.SetHandingOver(true);
  Disconnect(1);
  link.SetHandingOver(false);
  EXPECT_EQ(users.Count(1), 0);
  EXPECT_EQ(servers[0].Slot, -1);
  EXPECT_EQ(AccountColumn(100, "last_logout"), "1900-01-01 00:00:00");
}

TEST_F(ConnectTest, DisconnectOfAnUnboundSlotOnlyLogs) {
  SetEntries({{1, "10.0.0.1"}});
  Accept(1, "10.0.0.1");
  Accept(2, "10.9.9.9");
  Disconnect(2);
  EXPECT_EQ(LastLog(), "Close connection from 10.9.9.9");
  EXPECT_EQ(servers[0].Slot, 1);
  EXPECT_TRUE(h.engine->statements.empty());
}

}  // namespace
}  // namespace korvex::test
