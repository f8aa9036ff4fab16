// Messages of an emulator-dialect world server: the key exchange under the RSA
// link key, server auth, player reports and play-key confirmation.
#include <gtest/gtest.h>

#include "link_fixture.h"
#include "session/packet.h"
#include "world/link_messages.h"

namespace korvex::test {
namespace {

class ZarnDialectTest : public WorldLinkTest {
 protected:
  void SetUp() override {
    settings.ZarnIp = "127.0.0.*";
    SetEntries({{1, "10.0.0.1"}, {2, "127.0.0.1"}, {3, "127.0.0.1"}});
  }

  // Connects a simulated emulator world on slot 1 and runs the handshake.
  WorldSimProtocol& Handshake(ZarnServerAuth auth) {
    WorldSimOptions options;
    options.dialect = WorldDialect::Zarn;
    options.auth = auth;
    WorldSimProtocol& sim = Plug(1, options);
    Accept(1, "127.0.0.1");
    Exchange();
    return sim;
  }

  ZarnServerAuth Wanting(uint8_t id, bool acceptAnother = false) {
    ZarnServerAuth auth;
    auth.wantedId = id;
    auth.acceptAnotherId = acceptAnother;
    auth.port = 7001;
    auth.maxPlayers = 2500;
    return auth;
  }
};

TEST_F(ZarnDialectTest, HandshakeRekeysTheLinkAndAuthorisesTheWantedId) {
  WorldSimProtocol& sim = Handshake(Wanting(2));
  EXPECT_EQ(sim.Modulus(), TestLinkKey().Modulus());
  EXPECT_TRUE(sim.Authorised());
  EXPECT_EQ(sim.AssignedId(), 2);
  EXPECT_EQ(sim.AuthText(), "#2 (Korvex)");
  EXPECT_FALSE(slots[1].CloseRequest);
  EXPECT_EQ(LastLog(), "Server is successfully authorized (ZarnJ)");
  EXPECT_EQ(view.Pane().back().colour, kGreen);
  EXPECT_EQ(servers[1].MaxUsers, 2500);
  EXPECT_EQ(servers[1].Port, 7777);  // fixed ports: the world's port is not taken

  // The auth response, byte for byte: opcode, id, "#2 (Korvex)" in UTF-16LE
  // with its terminator, sealed.
  ASSERT_EQ(sim.Received().size(), 2u);
  Bytes expected{0x02, 0x02};
  for (char ch : std::string("#2 (Korvex)")) {
    expected.push_back(static_cast<uint8_t>(ch));
    expected.push_back(0);
  }
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(sim.Received()[1], SealLinkPayload(expected));

  // It already travels under the world's new key, not the initial one.
  TBlowfishContext fresh;
  BlowfishInit(sim.LinkKey(), fresh);
  EXPECT_EQ(BlowfishDecrypt(frames.sent.back().body, fresh), SealLinkPayload(expected));
}

TEST_F(ZarnDialectTest, ServerAuthIdRules) {
  struct Case {
    const char* name;
    uint8_t wanted;
    bool acceptAnother;
    bool accepted;
  };
  const Case cases[] = {
      {"own id", 2, false, true},
      {"another id refused", 7, false, false},
      {"another id accepted as ours", 7, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (servers[1].Slot != -1) Disconnect(1);
    ClearSent();
    WorldSimProtocol& sim = Handshake(Wanting(c.wanted, c.acceptAnother));
    EXPECT_EQ(sim.Authorised(), c.accepted);
    EXPECT_EQ(sim.Refused(), !c.accepted);
    EXPECT_EQ(slots[1].CloseRequest, !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(sim.AssignedId(), 2);
    } else {
      EXPECT_EQ(sim.Received().back(), SealLinkPayload(Bytes{0x01, 0x04}));
    }
  }
}

TEST_F(ZarnDialectTest, ProtocolFrom260CarriesNoHostsAndFreePortsAreTaken) {
  settings.ZarnProtocol = 260;
  settings.ZarnFixedPorts = false;
  WorldSimProtocol& sim = Handshake(Wanting(2));
  EXPECT_TRUE(sim.Authorised());
  EXPECT_EQ(servers[1].Port, 7001);
  EXPECT_EQ(servers[1].MaxUsers, 2500);
  EXPECT_EQ(sim.Received()[0][1], 0x04);  // the init announces revision 260 (0x104)
}

TEST_F(ZarnDialectTest, HostStringsBelow260AreRequired) {
  // A world that leaves the hosts out while we expect them: the auth is too short.
  settings.ZarnProtocol = 259;
  WorldSimOptions options;
  options.dialect = WorldDialect::Zarn;
  options.protocol = 260;
  options.auth = Wanting(2);
  WorldSimProtocol& sim = Plug(1, options);
  Accept(1, "127.0.0.1");
  Exchange();
  EXPECT_FALSE(sim.Authorised());
  EXPECT_EQ(LastLog(), "Error in function 'ServerPacket' #0");
}

TEST_F(ZarnDialectTest, CipherKeyOfAnotherSizeOrABodyOfPartialBlocksIsIgnored) {
  WorldSimProtocol& sim = Handshake(Wanting(2));
  ASSERT_TRUE(sim.Authorised());
  const size_t lines = view.Pane().size();
  const TBlowfishContext before = servers[1].Cipher;

  DeliverPayload(1, ZarnCipherKey(Bytes(63, 0x11)));
  Bytes zeroLength{zarn_in::kCipherKey, 0, 0, 0, 0};
  DeliverPayload(1, zeroLength);
  Deliver(1, Bytes(12, 0xAB));  // not whole blocks
  EXPECT_EQ(servers[1].Cipher.PArray, before.PArray);
  EXPECT_EQ(view.Pane().size(), lines);

  // The link still works under the world's key.
  DeliverPayload(1, ZarnPlayersInGame({"erin"}));
  EXPECT_EQ(users.ServerOf(0, "erin"), 2);
}

TEST_F(ZarnDialectTest, NewKeyDropsItsLeadingZerosAndALengthBeyondTheKeyIsIgnored) {
  WorldSimProtocol& sim = Handshake(Wanting(2));
  ASSERT_TRUE(sim.Authorised());
  Bytes block(64, 0);
  block[62] = 0x12;
  block[63] = 0x34;  // the new key is the two bytes 12 34 after the leading zeros
  const std::optional<Bytes> encrypted = RsaKey::FromPublicModulus(TestLinkKey().Modulus()).RawPublic(block);
  ASSERT_TRUE(encrypted);

  // A length of 200 takes the 64 key bytes plus the seal's padding: not a key.
  Bytes tooLong = ZarnCipherKey(*encrypted);
  tooLong[1] = 200;
  const TBlowfishContext before = servers[1].Cipher;
  DeliverPayload(1, tooLong);
  EXPECT_EQ(servers[1].Cipher.PArray, before.PArray);

  DeliverPayload(1, ZarnCipherKey(*encrypted));
  TBlowfishContext expected;
  BlowfishInit(Bytes{0x12, 0x34}, expected);
  EXPECT_EQ(servers[1].Cipher.PArray, expected.PArray);
  EXPECT_EQ(servers[1].Cipher.SBox, expected.SBox);
}

TEST_F(ZarnDialectTest, CipherKeyNotBelowTheModulusIsAnError) {
  WorldSimProtocol& sim = Handshake(Wanting(2));
  ASSERT_TRUE(sim.Authorised());
  const TBlowfishContext before = servers[1].Cipher;
  DeliverPayload(1, ZarnCipherKey(Bytes(64, 0xFF)));
  EXPECT_EQ(servers[1].Cipher.PArray, before.PArray);
  EXPECT_EQ(LastLog(), "Error in function 'ServerPacket' #0");
}

TEST_F(ZarnDialectTest, PlayersInGameAndLogout) {
  AddAccount(1, "frank", 2, "2026-12-16 10:00:00");
  AddAccount(2, "o'hara", 2, "2026-12-16 10:00:00");
  AddAccount(3, "o?hara", 2, "2026-12-16 10:00:00");
  Handshake(Wanting(2));
  DeliverPayload(1, ZarnPlayersInGame({"frank", "grace", "Heidi"}));
  EXPECT_EQ(users.Count(2), 3);
  EXPECT_EQ(view.Status(StatusPanel::Users), "Users: 3");

  DeliverPayload(1, ZarnPlayerLogout("Frank"));   // the world's spelling of the account
  DeliverPayload(1, ZarnPlayerLogout("o'hara"));  // the quote never reaches the row update
  DeliverPayload(1, ZarnPlayerLogout(""));        // nothing to do
  EXPECT_EQ(users.ServerOf(0, "frank"), -1);
  EXPECT_EQ(users.Count(-1), 2);
  EXPECT_EQ(AccountColumn(1, "last_logout"), "2026-12-16 10:20:30");
  EXPECT_EQ(AccountColumn(2, "last_logout"), "1900-01-01 00:00:00");
  EXPECT_EQ(AccountColumn(3, "last_logout"), "2026-12-16 10:20:30");
  EXPECT_EQ(view.Status(StatusPanel::Users), "Users: 2");
}

TEST_F(ZarnDialectTest, PlayersInGameAnnouncingMoreThanItCarriesIsAnError) {
  Handshake(Wanting(2));
  Bytes message = ZarnPlayersInGame({"ivan"});
  message[1] = 50;
  DeliverPayload(1, message);
  EXPECT_EQ(users.ServerOf(0, "ivan"), 2);  // what was read before the end stays
  EXPECT_EQ(LastLog(), "Error in function 'ServerPacket' #0");
}

TEST_F(ZarnDialectTest, PlayKeyIsConfirmedWithinItsLifetimeOnly) {
  WorldSimProtocol& sim = Handshake(Wanting(2));
  const int32_t key = keys.AddKey(900, "judy", 0x5E55, 2, 0);

  DeliverPayload(1, ZarnPlayerAuthRequest("Judy", key, 900, 0x5E55));  // case does not matter
  clock.now.second += 9;
  DeliverPayload(1, ZarnPlayerAuthRequest("judy", key, 900, 0x5E55));
  DeliverPayload(1, ZarnPlayerAuthRequest("judy", key + 1, 900, 0x5E55));
  DeliverPayload(1, ZarnPlayerAuthRequest("judy", key, 900, 0x5E56));
  DeliverPayload(1, ZarnPlayerAuthRequest("mallory", key, 900, 0x5E55));
  clock.now.second += 2;  // 11 s after the grant
  DeliverPayload(1, ZarnPlayerAuthRequest("judy", key, 900, 0x5E55));
  Exchange();

  const std::vector<std::pair<std::string, bool>> expected{{"Judy", true},  {"judy", true},     {"judy", false},
                                                           {"judy", false}, {"mallory", false}, {"judy", false}};
  EXPECT_EQ(sim.KeyAnswers(), expected);
  const Bytes layout{0x03, 'j', 0, 'u', 0, 'd', 0, 'y', 0, 0, 0, 0};
  EXPECT_EQ(sim.Received().back(), SealLinkPayload(layout));
}

TEST_F(ZarnDialectTest, AKeyIssuedForAnotherWorldIsRefused) {
  WorldSimProtocol& sim = Handshake(Wanting(2));
  const int32_t key = keys.AddKey(901, "kim", 7, 3, 0);
  DeliverPayload(1, ZarnPlayerAuthRequest("kim", key, 901, 7));
  Exchange();
  ASSERT_EQ(sim.KeyAnswers().size(), 1u);
  EXPECT_FALSE(sim.KeyAnswers()[0].second);
}

TEST_F(ZarnDialectTest, AWrongKeyOnOneLinkLeavesTheOtherLinksAlone) {
  WorldSimProtocol& first = Handshake(Wanting(2));
  WorldSimOptions options;
  options.dialect = WorldDialect::Zarn;
  options.auth = Wanting(3);
  WorldSimProtocol& second = Plug(2, options);
  Accept(2, "127.0.0.1");
  Exchange();
  ASSERT_TRUE(first.Authorised());
  ASSERT_TRUE(second.Authorised());

  // Slot 2 sends a packet under a key the daemon does not hold: garbage, dropped.
  TBlowfishContext wrong;
  BlowfishInit(Bytes{1, 2, 3}, wrong);
  Deliver(2, BlowfishEncrypt(SealLinkPayload(ZarnPlayersInGame({"x"})), wrong));

  DeliverPayload(1, ZarnPlayersInGame({"lena"}));
  DeliverPayload(2, ZarnPlayersInGame({"mona"}));
  EXPECT_EQ(users.ServerOf(0, "lena"), 2);
  EXPECT_EQ(users.ServerOf(0, "mona"), 3);
  EXPECT_EQ(slots[1].Server.ServerIndex, 1);
  EXPECT_EQ(slots[2].Server.ServerIndex, 2);
  EXPECT_EQ(servers[1].Slot, 1);
  EXPECT_EQ(servers[2].Slot, 2);
}

}  // namespace
}  // namespace korvex::test
