// One world-server connection over the link handlers, in process: a bound
// registry entry on slot 1, a logged-in client waiting for its world, a play
// key on file, and an in-memory account database. Used by the server_packet
// targets of both dialects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "crypto/rsa_key.h"
#include "db/query_layer.h"
#include "session/auth_keys.h"
#include "session/auth_users.h"
#include "session/slots.h"
#include "world/link.h"
#include "world/registry.h"
#include "world/world_link.h"

namespace korvex::fuzz {

inline constexpr int kWorldSlot = 1;
inline constexpr int kWaitingClient = 3;
inline constexpr int32_t kWaitingUid = 1001;
inline constexpr int kBoundEntry = 1;  // registry index the connection binds to

// The database, the link key and the settings, made once per process.
struct WorldProcess {
  WorldProcess();
  int slowQueryMs = 1000;
  QueryLayer db;
  RsaKey linkKey;
  TSettings settings;
};
WorldProcess& World();

// Made once per process and dialect (accepting an emulator-dialect server
// keys a cipher, too slow to repeat for every input); each run ends with
// Reset, which puts it back to the moment after the accept.
class WorldConnection final : public ServerFrameSender, public ClientPlay {
 public:
  // Accepts a world server on slot 1 from an address that binds it to entry 1,
  // speaking the emulator dialect when `zarn`.
  explicit WorldConnection(bool zarn);
  WorldConnection(const WorldConnection&) = delete;
  WorldConnection& operator=(const WorldConnection&) = delete;

  // The slot tables, the registry entries and the online players as they were
  // right after the accept, and nothing the run allocated kept; the play key
  // on file is only ever read.
  void Reset();

  // One frame whose body is given as received (length field added).
  void DeliverBody(const Bytes& body);
  // An emulator-dialect payload sealed and enciphered under the entry's key.
  void DeliverPayload(const Bytes& payload);
  // The cipher key message carrying `key` under the link key; true when sent.
  bool DeliverCipherKey(const Bytes& key);
  // Closes the connection and checks that nothing stays bound to it.
  void Disconnect();

  TGameServer& Entry() { return registry.GameServers[kBoundEntry]; }
  // The binding, the registry and the client answers after each packet.
  void CheckInvariants();

  void SendServerFrame(int slot, const Bytes& payload) override;
  void ProcessPlayOk(int clientSlot, uint8_t worldId, int32_t playKey) override;
  void SendFinal(int clientSlot, const Bytes& payload) override;
  void WorldGone(uint8_t) override {}

  SlotTables tables;
  WorldRegistry registry;
  TAuthUsers users;
  TAuthKeys keys;
  WorldLink link;
  bool zarn;
  int clientAnswers = 0;

 private:
  SlotTables acceptedTables_;
  std::vector<TGameServer> acceptedEntries_;
};

}  // namespace korvex::fuzz
