// The world-server registry: first load and reload rules, masters, test worlds,
// the serving entry and the send path with its seal.
#include "world/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/xor_sum.h"
#include "support/db_fixture.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;

// Stands in for the socket layer: it keeps every frame handed over, with its slot, in send order.
struct RecordingSender final : ServerFrameSender {
  void SendServerFrame(int slot, const Bytes& payload) override { sent.emplace_back(slot, payload); }
  std::vector<std::pair<int, Bytes>> sent;
};

// The harness supplies the database, its engine and the log whose lines `h.Lines()` returns; the
// registry is built on all three.
struct RegistryTest : ::testing::Test {
  test::DbHarness h;
  TSettings settings;
  WorldRegistry registry{h.db, settings, h.log};

  // A world table of our own, so the tests can have duplicate ids, ids above
  // 255 and missing columns; `columns` lists the optional ones to create.
  void MakeTable(const std::string& extraColumns = ", master_id INTEGER, online_multiplier REAL") {
    // The default extra columns make rows take eight values, and an empty string leaves only the
    // six required ones. SetServerTable points the registry's loads at this table.
    h.engine->Execute("CREATE TABLE worlds (id INTEGER, name TEXT, ip TEXT, inner_ip TEXT, port INTEGER, kind INTEGER" +
                          extraColumns + ")",
                      {});
    ASSERT_TRUE(h.db.SetServerTable("worlds"));
  }
  // Values are pasted into the SQL as given, so quotes inside a row's text are written doubled.
  void Row(const std::string& values) { h.engine->Execute("INSERT INTO worlds VALUES (" + values + ")", {}); }
};

TEST_F(RegistryTest, FirstLoadReadsEveryRowAndPrintsIt) {
  MakeTable();
  Row("1, '  Alpha\t', '192.168.*:192.168.0.10; 1.2.3.4', '10.0.0.*', 7777, 0, 0, 1.5");
  Row("300, 'B''eta', 'bogus', '*', 7778, 0, 1, NULL");
  Row("3, '   ', '5.6.7.8', '', 7779, 16, 0, 2");
  registry.LoadServers(false);
  ASSERT_EQ(registry.GameServers.size(), 3u);
  const TGameServer& alpha = registry.GameServers[0];
  EXPECT_EQ(alpha.Id, 1);
  EXPECT_EQ(alpha.Name, "Alpha");
  EXPECT_EQ(alpha.Port, 7777);
  EXPECT_EQ(alpha.InnerIp, "10.0.0.*");
  EXPECT_DOUBLE_EQ(alpha.OnlineMultiplier, 1.5);
  EXPECT_EQ(alpha.Slot, -1);
  EXPECT_EQ(registry.GameServers[1].Id, 44);  // 300 modulo 256
  EXPECT_EQ(registry.GameServers[1].Name, "B?eta");
  EXPECT_DOUBLE_EQ(registry.GameServers[1].OnlineMultiplier, 0.0);  // NULL
  EXPECT_EQ(registry.GameServers[2].Name, "Unknown");
  EXPECT_TRUE(registry.GameServers[2].Test);
  EXPECT_EQ(registry.TestServerCount, 1);
  EXPECT_THAT(h.Lines(),
              ElementsAre("G Server #1: Name = [Alpha], IP = [192.168.*:192.168.0.10; 1.2.3.4], Inner IP = [10.0.0.*], Port = 7777",
                          "G Server #44: Name = [B?eta], IP = [127.0.0.1], Inner IP = [*], Port = 7778, Master = 1",
                          "G Server #3: Name = [Unknown], IP = [5.6.7.8], Inner IP = [], Port = 7779"));
}

// An absent optional column gives MasterId 0 and a multiplier of 1.0, unlike a NULL value. Passing
// true suppresses the printout.
TEST_F(RegistryTest, OptionalColumnsMayBeAbsent) {
  MakeTable("");
  Row("1, 'Alpha', '1.2.3.4', '*', 7777, 0");
  registry.LoadServers(true);
  ASSERT_EQ(registry.GameServers.size(), 1u);
  EXPECT_EQ(registry.GameServers[0].MasterId, 0);
  EXPECT_DOUBLE_EQ(registry.GameServers[0].OnlineMultiplier, 1.0);
  EXPECT_TRUE(h.Lines().empty());
}

// The reference to alpha stays usable across the reload because a reload adds no entries. Slot,
// Users, MaxUsers and IsZarnJ are live state and survive it.
TEST_F(RegistryTest, ReloadRefreshesOnlyAddressDataOfKnownWorlds) {
  MakeTable();
  Row("1, 'Alpha', '1.2.3.4', '*', 7777, 0, 0, 1");
  Row("2, 'Beta', '1.2.3.5', '*', 7778, 0, 0, 1");
  registry.LoadServers(true);
  TGameServer& alpha = registry.GameServers[0];
  alpha.Slot = 3;
  alpha.Users = 120;
  alpha.MaxUsers = 5000;
  alpha.IsZarnJ = true;

  h.engine->Execute("DELETE FROM worlds", {});
  Row("1, 'Alpha II', '9.9.9.9', '10.*', 8000, 16, 2, 3");  // kind and master must not change
  Row("300, 'Gamma', '1.1.1.1', '*', 1, 0, 0, 1");          // 300 matches nothing on a reload
  Row("7, 'New', '1.1.1.1', '*', 1, 0, 0, 1");              // not added
  registry.LoadServers(true);
  ASSERT_EQ(registry.GameServers.size(), 2u);
  EXPECT_EQ(alpha.Name, "Alpha II");
  EXPECT_EQ(FormatServerAddr(alpha.Addr), "9.9.9.9");
  EXPECT_EQ(alpha.Port, 8000);
  EXPECT_EQ(alpha.InnerIp, "10.*");
  EXPECT_DOUBLE_EQ(alpha.OnlineMultiplier, 3.0);
  EXPECT_FALSE(alpha.Test);
  EXPECT_EQ(alpha.MasterId, 0);
  EXPECT_EQ(alpha.MasterIndex, -1);
  EXPECT_EQ(alpha.Slot, 3);
  EXPECT_EQ(alpha.Users, 120);
  EXPECT_TRUE(alpha.IsZarnJ);
  EXPECT_EQ(registry.GameServers[1].Name, "Beta");  // its row vanished: old values stay
  EXPECT_TRUE(h.Lines().empty());                   // a quiet reload says nothing
}

// FindServer returns the first matching index. Only ids from 0 to 255 that exist resolve; -1, 256
// and 6 do not.
TEST_F(RegistryTest, DuplicateIdsKeepBothEntriesButLookupsFindTheFirst) {
  MakeTable();
  Row("5, 'First', '1.1.1.1', '*', 1, 0, 0, 1");
  Row("5, 'Second', '2.2.2.2', '*', 2, 0, 0, 1");
  registry.LoadServers(true);
  ASSERT_EQ(registry.GameServers.size(), 2u);
  EXPECT_EQ(registry.FindServer(5), 0);
  registry.LoadServers(true);  // both rows now update the first entry, the last one winning
  EXPECT_EQ(registry.GameServers[0].Name, "Second");
  EXPECT_EQ(registry.GameServers[1].Name, "Second");
  for (int id : {-1, 256, 6}) EXPECT_EQ(registry.FindServer(id), -1) << id;
}

// MasterIndex is taken one step only: Chain points at Front, not at Main, while a self-reference
// or an unknown id gives -1. The test flag still reaches Chain through Front, so the count is
// Main, Front and Chain.
TEST_F(RegistryTest, MastersResolveToAnotherEntryAndLendItTheirTestFlag) {
  MakeTable();
  Row("1, 'Main', '1.1.1.1', '*', 1, 16, 0, 1");
  Row("2, 'Front', '1.1.1.2', '*', 1, 0, 1, 1");
  Row("3, 'Self', '1.1.1.3', '*', 1, 0, 3, 1");
  Row("4, 'Lost', '1.1.1.4', '*', 1, 0, 99, 1");
  Row("5, 'Chain', '1.1.1.5', '*', 1, 0, 2, 1");
  registry.LoadServers(true);
  std::vector<int> masters;
  for (const TGameServer& e : registry.GameServers) masters.push_back(e.MasterIndex);
  EXPECT_EQ(masters, (std::vector<int>{-1, 0, -1, -1, 1}));  // masters are not followed further
  EXPECT_TRUE(registry.GameServers[1].Test);
  // Copied in registry order: Front already carries Main's flag when Chain copies it.
  EXPECT_TRUE(registry.GameServers[4].Test);
  EXPECT_EQ(registry.TestServerCount, 3);
}

// The setting's commas delimit ids, so 13 and 31 do not match although they contain 1 and 3.
TEST_F(RegistryTest, TestListMatchesWholeIds) {
  settings.TestServers = ",1,3,";
  MakeTable();
  for (int id : {1, 3, 13, 31}) Row(std::to_string(id) + ", 'W', '1.1.1.1', '*', 1, 0, 0, 1");
  registry.LoadServers(true);
  std::vector<bool> test;
  for (const TGameServer& e : registry.GameServers) test.push_back(e.Test);
  EXPECT_EQ(test, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(registry.TestServerCount, 2);
}

// The table lacks inner_ip, so reading the first row throws.
TEST_F(RegistryTest, MissingRequiredColumnStopsAtThatRow) {
  h.engine->Execute("CREATE TABLE worlds (id INTEGER, name TEXT, ip TEXT, port INTEGER, kind INTEGER)", {});
  ASSERT_TRUE(h.db.SetServerTable("worlds"));
  h.engine->Execute("INSERT INTO worlds VALUES (1, 'A', '1.1.1.1', 1, 0)", {});
  EXPECT_THROW(registry.LoadServers(false), std::runtime_error);
  EXPECT_TRUE(registry.GameServers.empty());  // no half-read entry
}

// An empty table and a failed query both keep what was loaded before. The failure logs "R Server
// is down", which is the only line because the quiet reload in between prints nothing.
TEST_F(RegistryTest, EmptyOrFailedLoadLeavesTheRegistryAsItWas) {
  registry.LoadServers(false);
  EXPECT_TRUE(registry.GameServers.empty());
  EXPECT_TRUE(h.Lines().empty());
  h.engine->Execute("INSERT INTO server (id, name, ip, inner_ip, port) VALUES (1, 'Demo', '127.0.0.1', '127.0.0.1', 7777)", {});
  registry.LoadServers(true);
  h.engine->down = true;
  registry.LoadServers(false);
  ASSERT_EQ(registry.GameServers.size(), 1u);
  EXPECT_EQ(registry.GameServers[0].Name, "Demo");
  EXPECT_THAT(h.Lines(), ElementsAre("R Server is down"));
}

// Without SetServerTable, loads read the harness's default `server` table.
TEST_F(RegistryTest, LoadFromTheShippedSchema) {
  h.engine->Execute("INSERT INTO server (id, name, ip, inner_ip, port) VALUES (1, 'Demo', '127.0.0.1', '127.0.0.1', 7777)", {});
  registry.LoadServers(false);
  EXPECT_THAT(h.Lines(), ElementsAre("G Server #1: Name = [Demo], IP = [127.0.0.1], Inner IP = [127.0.0.1], Port = 7777"));
}

struct ServingCase {
  bool proxyMasterStatus;
  int frontSlot, masterSlot;
  int expected;  // for the front entry (index 1)
};

// The front entry is served by its master only while the master is connected. With
// GameProxyMasterStatus off, the front must be connected too. A master serves itself, an index out
// of range gives -1, and ConnectedCount counts the entries whose Slot is not -1.
TEST_F(RegistryTest, ServingServerFollowsTheMaster) {
  MakeTable();
  Row("1, 'Main', '1.1.1.1', '*', 1, 0, 0, 1");
  Row("2, 'Front', '1.1.1.2', '*', 1, 0, 1, 1");
  registry.LoadServers(true);
  const ServingCase cases[] = {{true, -1, 4, 0}, {true, 2, -1, -1}, {true, -1, -1, -1}, {false, -1, 4, -1},
                               {false, 2, 4, 0}, {false, 2, -1, -1}};
  for (const ServingCase& c : cases) {
    settings.GameProxyMasterStatus = c.proxyMasterStatus;
    registry.GameServers[1].Slot = c.frontSlot;
    registry.GameServers[0].Slot = c.masterSlot;
    EXPECT_EQ(registry.ServingServer(1), c.expected)
        << c.proxyMasterStatus << " front " << c.frontSlot << " master " << c.masterSlot;
  }
  registry.GameServers[0].Slot = 4;
  registry.GameServers[1].Slot = -1;
  EXPECT_EQ(registry.ServingServer(0), 0);
  EXPECT_EQ(registry.ServingServer(2), -1);
  EXPECT_EQ(registry.ServingServer(-1), -1);
  EXPECT_EQ(registry.ConnectedCount(), 1);
}

// The sealed length is the payload plus a four-byte checksum, rounded up to whole 8-byte blocks.
// For 5 bytes, 5 + 4 = 9 rounds to 16; 4 bytes give exactly 8, and 8 bytes give 12, which rounds
// to 16. The checksum XORs the preceding bytes as little-endian 32-bit words and is stored
// little-endian in the last four bytes.
TEST(LinkSeal, PadsToWholeBlocksAndEndsWithTheChecksum) {
  const Bytes five{1, 2, 3, 4, 5};
  const Bytes sealed = SealLinkPayload(five);
  ASSERT_EQ(sealed.size(), 16u);  // 5 + 4 zero bytes + 7 zero bytes
  EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 5), five);
  EXPECT_EQ(Bytes(sealed.begin() + 5, sealed.begin() + 12), Bytes(7, 0));
  const uint32_t sum = XorSum(sealed.data(), 12);
  EXPECT_EQ(sum, 0x04030201u ^ 0x00000005u);
  EXPECT_EQ(Bytes(sealed.begin() + 12, sealed.end()),
            (Bytes{static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                   static_cast<uint8_t>(sum >> 24)}));
  EXPECT_EQ(SealLinkPayload(Bytes(4, 0xAA)).size(), 8u);
  EXPECT_EQ(SealLinkPayload(Bytes(8, 0xAA)).size(), 16u);
}

// A native entry gets the payload unchanged. An emulator entry gets it sealed and then
// Blowfish-encrypted with that entry's own cipher. An idle entry or an empty payload is dropped
// without a log line, while an index outside the table logs once per call.
TEST_F(RegistryTest, SendToServerSealsEmulatorLinksAndSkipsIdleEntries) {
  MakeTable();
  Row("1, 'Native', '1.1.1.1', '*', 1, 0, 0, 1");
  Row("2, 'Emulator', '1.1.1.2', '*', 1, 0, 0, 1");
  Row("3, 'Idle', '1.1.1.3', '*', 1, 0, 0, 1");
  registry.LoadServers(true);
  RecordingSender sender;
  registry.SetFrameSender(&sender);
  registry.GameServers[0].Slot = 1;
  registry.GameServers[1].Slot = 2;
  registry.GameServers[1].IsZarnJ = true;
  BlowfishInit(Bytes{'l', 'i', 'n', 'k', 'k', 'e', 'y'}, registry.GameServers[1].Cipher);

  const Bytes payload{0x04, 'a', 0, 'b', 0};
  registry.SendToServer(payload, 0);
  registry.SendToServer(payload, 1);
  registry.SendToServer(payload, 2);   // not connected: nothing, silently
  registry.SendToServer(Bytes{}, 0);   // empty: nothing
  registry.SendToServer(payload, 3);   // one past the last entry
  registry.SendToServer(payload, -1);

  const Bytes expected = BlowfishEncrypt(SealLinkPayload(payload), registry.GameServers[1].Cipher);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0], (std::pair<int, Bytes>{1, payload}));
  EXPECT_EQ(sender.sent[1], (std::pair<int, Bytes>{2, expected}));
  EXPECT_THAT(h.Lines(), ElementsAre("R Invalid Server Index", "R Invalid Server Index"));
}

}  // namespace
}  // namespace korvex
