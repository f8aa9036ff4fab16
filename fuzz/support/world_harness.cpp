// The in-process world-server connection of the server_packet targets.
#include "support/world_harness.h"

#include <algorithm>
#include <optional>

#include "crypto/blowfish.h"
#include "db/sqlite_database.h"
#include "schema_sqlite.h"
#include "support/fuzz_env.h"
#include "world/link_messages.h"

namespace korvex::fuzz {

// The accounts match what the harness uses: uid 1001 is the waiting client's, and its last world
// is 1. The 512-bit link key is made once here, because key generation is too slow per input.
// `ZarnIp` equals the address the emulator-dialect connection comes from.
WorldProcess::WorldProcess() : db(Env().clock, Env().log, slowQueryMs) {
  auto sqlite = std::make_unique<SqliteDatabase>(":memory:", Env().clock);
  sqlite->ExecuteScript(kSqliteSchema);
  sqlite->Execute("INSERT INTO user_account (uid, account, last_world) VALUES (1001, 'alice', 1)", {});
  sqlite->Execute("INSERT INTO user_account (uid, account, last_world) VALUES (1002, 'bob', 2)", {});
  db.Configure(std::move(sqlite));
  db.SetServerTable("server");
  std::optional<RsaKey> key = GenerateRsaKey(512);
  if (!key) Fail("link key generation failed");
  linkKey = std::move(*key);
  settings.ZarnIp = "127.0.0.2";
}

WorldProcess& World() {
  static WorldProcess process;
  return process;
}

WorldConnection::WorldConnection(bool zarnDialect)
    : registry(World().db, World().settings, Env().log),
      keys(Env().clock, Env().random, 30),
      link(WorldLinkDeps{World().settings, Env().log, Env().view, tables, registry, users, keys, World().linkKey,
                         World().db, *this}),
      zarn(zarnDialect) {
  registry.SetFrameSender(this);
  // Entry 0 is another world's, entry 1 ours, entry 2 a front of ours.
  for (int id : {1, 2, 3}) {
    TGameServer e;
    e.Id = static_cast<uint8_t>(id);
    e.Name = "World " + std::to_string(id);
    e.InnerIp = id == 1 ? "10.0.0.1" : "127.0.0.*";
    e.Port = 7777;
    registry.GameServers.push_back(e);
  }
  // MasterId 2 names the entry with id 2, which is at index 1, and this is set before
  // ResolveMasters runs.
  registry.GameServers[2].MasterId = 2;
  registry.ResolveMasters();

  // Slot 3 is logged in as uid 1001, the same uid as the play key on file, so a play grant from
  // the world can reach it.
  TClientSlot& client = tables.Clients[kWaitingClient];
  client.InUse = true;
  client.Client.LoggedIn = true;
  client.Client.Uid = kWaitingUid;
  client.Client.Account = "alice";
  keys.AddKey(kWaitingUid, "alice", 0x12345678, 2, 0x0BADF00D);

  TServerSlot& s = tables.Servers[kWorldSlot];
  s.InUse = true;
  s.Server.Ip = zarn ? "127.0.0.2" : "127.0.0.1";
  // Connects, then checks that it bound to index 1 with the right dialect. Every later run relies
  // on that binding.
  link.ServerConnect(kWorldSlot);
  if (s.Server.ServerIndex != kBoundEntry || Entry().Slot != kWorldSlot || Entry().IsZarnJ != zarn) {
    Fail("the connection did not bind to its entry");
  }
  // This snapshot is what Reset restores.
  acceptedTables_ = tables;
  acceptedEntries_ = registry.GameServers;
}

void WorldConnection::Reset() {
  // Swapped rather than assigned: what the run left behind goes with the
  // spare copies, so that nothing it allocated outlives it.
  SlotTables tablesThen = acceptedTables_;
  std::swap(tables, tablesThen);
  std::vector<TGameServer> entriesThen = acceptedEntries_;
  std::swap(registry.GameServers, entriesThen);
  users = TAuthUsers{};
  clientAnswers = 0;
}

void WorldConnection::DeliverBody(const Bytes& body) {
  // The length counts its own two bytes, so a 5-byte body gives the header 07 00.
  const size_t length = body.size() + 2;
  Bytes frame{static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
  frame.insert(frame.end(), body.begin(), body.end());
  tables.Servers[kWorldSlot].Server.Packet = std::move(frame);
  link.ServerPacket(kWorldSlot);
  CheckInvariants();
}

void WorldConnection::DeliverPayload(const Bytes& payload) {
  DeliverBody(BlowfishEncrypt(SealLinkPayload(payload), Entry().Cipher));
}

bool WorldConnection::DeliverCipherKey(const Bytes& key) {
  // Raw RSA on the key as a big-endian number, right-aligned in the block.
  if (key.empty() || key.size() > kLinkModulusSize - 1) return false;
  // The key is right-aligned in a block of the modulus size, and there is always at least one
  // leading zero byte.
  Bytes block(kLinkModulusSize - key.size(), 0);
  block.insert(block.end(), key.begin(), key.end());
  const std::optional<Bytes> encrypted = World().linkKey.RawPublic(block);
  if (!encrypted) return false;
  DeliverPayload(ZarnCipherKey(*encrypted));

  // The entry now holds the key without its leading zero bytes.
  const auto first = std::find_if(key.begin(), key.end(), [](uint8_t b) { return b != 0; });
  // An all-zero key leaves nothing to compare against.
  if (first == key.end()) return true;
  TBlowfishContext expected{};
  BlowfishInit(Bytes(first, key.end()), expected);
  // The two ciphers are compared by what they make of one probe block, not by their contexts.
  const Bytes probe{1, 2, 3, 4, 5, 6, 7, 8};
  if (BlowfishEncrypt(probe, expected) != BlowfishEncrypt(probe, Entry().Cipher)) {
    Fail("the link did not take the cipher key it was sent");
  }
  return true;
}

void WorldConnection::Disconnect() {
  // The id is read before disconnecting, so that the player count of that world can be checked
  // afterwards.
  const uint8_t id = Entry().Id;
  link.ServerDisconnect(kWorldSlot);
  tables.Servers[kWorldSlot].InUse = false;
  if (Entry().Slot != -1 || tables.Servers[kWorldSlot].Server.ServerIndex != -1) {
    Fail("an entry stays bound to a closed connection");
  }
  if (users.Count(id) != 0) Fail("players of a closed world stay registered");
  if (registry.ConnectedCount() != 0) Fail("a world counts as connected with no connection");
}

void WorldConnection::CheckInvariants() {
  // A packet never moves the binding: only connect and disconnect do.
  if (tables.Servers[kWorldSlot].Server.ServerIndex != kBoundEntry || Entry().Slot != kWorldSlot ||
      Entry().IsZarnJ != zarn) {
    Fail("a packet moved the binding");
  }
  for (size_t i = 0; i < registry.GameServers.size(); ++i) {
    // Only index 1 may hold a slot; the other entries must stay at -1.
    if (i != kBoundEntry && registry.GameServers[i].Slot != -1) Fail("a packet bound another entry");
  }
  for (const TOnlineUser& u : users.Users()) {
    if (u.ServerId != Entry().Id) Fail("a player registered on a world that did not report it");
    if (u.Account.size() > TAuthUsers::kAccountLength) Fail("a registered account name over its length");
  }
}

// Frames are only checked, never kept. In the emulator dialect a frame must be whole 8-byte
// blocks.
void WorldConnection::SendServerFrame(int slot, const Bytes& payload) {
  if (slot != kWorldSlot) Fail("a frame sent to a slot the world does not hold");
  if (payload.empty()) Fail("an empty frame sent to the world");
  if (zarn && payload.size() % 8 != 0) Fail("an emulator-dialect frame of partial blocks");
}

// Only a native-dialect world may answer the waiting client, and each answer is counted in
// `clientAnswers`.
void WorldConnection::ProcessPlayOk(int clientSlot, uint8_t worldId, int32_t) {
  if (zarn) Fail("an emulator-dialect world answered a play request");
  if (clientSlot != kWaitingClient || worldId != Entry().Id) Fail("a play grant reached the wrong client or world");
  ++clientAnswers;
}

void WorldConnection::SendFinal(int clientSlot, const Bytes& payload) {
  if (zarn) Fail("an emulator-dialect world answered a play request");
  if (clientSlot != kWaitingClient || payload.empty()) Fail("a play refusal reached the wrong client");
  ++clientAnswers;
}

}  // namespace korvex::fuzz
