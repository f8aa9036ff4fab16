// The world list a logged-in client receives: who sees which world, up and
// down worlds, fronts served by their master, the per-client address, and the
// size limit of one client frame.
#include <gtest/gtest.h>

#include "dialogue_fixture.h"
#include "world/server_addr.h"

namespace korvex::test {
namespace {

using namespace korvex::client;

class ServerListTest : public DialogueTest {
 protected:
  // Logs in and asks for the list; empty when nothing came back.
  std::optional<ServerList> RequestList(bool tester) {
    // Tester is set after LogIn and before the request is delivered, so the flag is in effect when
    // the list is built.
    LogIn();
    Client().Tester = tester;
    DeliverBody(KeysBody(0x05, 42, Client().SessionId));
    const auto answers = TakeReplies();
    // An empty optional tells the caller that no reply came back, so tests can assert on it before
    // decoding.
    if (answers.empty()) return std::nullopt;
    // Only the first reply is decoded; any later replies are left unexamined.
    return DecodeServerList(answers.at(0));
  }
};

// World 2, added with -1, is expected down with zero counts, and world 5, flagged Test, is
// expected only for testers and after the other two.
TEST_F(ServerListTest, TestWorldsOnlyForTestersDownWorldsWithZeroCounts) {
  AddWorld(1, 1);
  AddWorld(2, -1);
  AddWorld(5, 2).Test = true;
  for (const bool tester : {false, true}) {
    SCOPED_TRACE(tester);
    const auto list = RequestList(tester);
    ASSERT_TRUE(list);
    // Hiding the test world removes one entry without changing the positions of worlds 1 and 2,
    // which is why indices 0 and 1 are checked in both passes.
    ASSERT_EQ(list->worlds.size(), tester ? 3u : 2u);
    EXPECT_EQ(list->worlds[0].id, 1);
    EXPECT_TRUE(list->worlds[0].up);
    EXPECT_EQ(list->worlds[0].users, 101);
    EXPECT_EQ(list->worlds[0].maxUsers, 5000);
    EXPECT_EQ(list->worlds[0].port, 7701u);
    EXPECT_EQ(list->worlds[1].id, 2);
    EXPECT_FALSE(list->worlds[1].up);
    EXPECT_EQ(list->worlds[1].users, 0);
    EXPECT_EQ(list->worlds[1].maxUsers, 0);
    if (tester) {
      EXPECT_EQ(list->worlds[2].id, 5);
    }
  }
}

// The front's own second argument is -1, yet with GameProxyMasterStatus it is listed up with its
// master's 250 users; without it, it shows down and zero. Its address stays its own either way.
TEST_F(ServerListTest, FrontWorldShowsItsMastersCountsAndItsOwnAddress) {
  AddWorld(1, 1, true, "10.1.0.1").Users = 250;
  TGameServer& front = AddWorld(2, -1, true, "10.2.0.1");
  front.MasterId = 1;
  front.MasterIndex = 0;
  for (const bool masterStatus : {true, false}) {
    SCOPED_TRACE(masterStatus);
    settings.GameProxyMasterStatus = masterStatus;
    const auto list = RequestList(false);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->worlds.size(), 2u);
    EXPECT_EQ(list->worlds[1].address, "10.2.0.1");
    EXPECT_EQ(list->worlds[1].up, masterStatus);
    EXPECT_EQ(list->worlds[1].users, masterStatus ? 250 : 0);
  }
}

TEST_F(ServerListTest, AddressIsChosenForTheClientsNetworkAndLevel) {
  AddWorld(1, 1, true, "10.*:192.168.0.10; s3:1.1.1.1; 2.2.2.2");
  auto list = RequestList(false);  // the client is 10.0.0.5 at level 0
  ASSERT_TRUE(list);
  EXPECT_EQ(list->worlds[0].address, "192.168.0.10");
  // With the 10.* entry removed, the choice depends on the level alone: SpecialGates 3 selects the
  // s3 entry rather than the plain 2.2.2.2.
  worlds.GameServers[0].Addr = ParseServerAddr("s3:1.1.1.1; 2.2.2.2");
  LogIn();
  Client().SpecialGates = 3;
  DeliverBody(KeysBody(0x05, 42, Client().SessionId));
  EXPECT_EQ(DecodeServerList(TakeReplies().at(0)).worlds[0].address, "1.1.1.1");
}

// Eleven entries seal to a 250-byte frame; a twelfth pushes the frame past the 256-byte limit
// shown in the envelope tests, so nothing is sent.
TEST_F(ServerListTest, ElevenWorldsFitOneFrameTwelveDoNot) {
  // Odd ids are added up and even ids down, so the one-frame case mixes both kinds of entry.
  for (uint8_t id = 1; id <= 11; ++id) AddWorld(id, id % 2 ? 1 : -1);
  LogIn();
  DeliverBody(KeysBody(0x05, 42, Client().SessionId));
  auto frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 250u);
  EXPECT_EQ(DecodeServerList(OpenDaemonFrame(frames[0], cipher)).worlds.size(), 11u);

  AddWorld(12, 1);
  LogIn();
  DeliverBody(KeysBody(0x05, 42, Client().SessionId));
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_TRUE(LogHas("R l>length(buf) [s2c]"));
  // The refused send still leaves the opcode recorded and AwaitMore set, as in the envelope's
  // oversized-frame case.
  EXPECT_EQ(Client().LastOpcode, 0x05);
  EXPECT_TRUE(Client().AwaitMore);  // the client waits until its idle limit
}

}  // namespace
}  // namespace korvex::test
