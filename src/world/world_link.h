// The handlers of the world-server port: binding a connection to its registry
// entry by address, the native and the emulator dialect, and the unbinding
// that logs the world's players out. Main thread only, one event at a time.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "session/slots.h"

namespace korvex {

class EventLog;
class OperatorView;
class QueryLayer;
class RsaKey;
class TAuthKeys;
class TAuthUsers;
class WorldRegistry;
struct TGameServer;
struct TSettings;

// The client sessions waiting for a native world server's answer.
class ClientPlay {
 public:
  virtual ~ClientPlay() = default;
  virtual void ProcessPlayOk(int clientSlot, uint8_t worldId, int32_t playKey) = 0;
  // Sends the final, enciphered answer that ends the client's dialogue.
  virtual void SendFinal(int clientSlot, const Bytes& payload) = 0;
  // The link of this world closed: whoever waits for its answer is refused now.
  virtual void WorldGone(uint8_t worldId) = 0;
};

struct WorldLinkDeps {
  const TSettings& settings;
  EventLog& log;
  OperatorView& view;
  SlotTables& tables;
  WorldRegistry& registry;
  TAuthUsers& users;
  TAuthKeys& keys;
  const RsaKey& linkKey;  // the 512-bit pair of the emulator link
  QueryLayer& db;
  ClientPlay& play;
};

class WorldLink {
 public:
  explicit WorldLink(WorldLinkDeps ports) : p_(ports) {}
  WorldLink(const WorldLink&) = delete;
  WorldLink& operator=(const WorldLink&) = delete;

  void ServerConnect(int slot);
  void ServerPacket(int slot);
  void ServerDisconnect(int slot);
  // While set, the links that close are closed by this daemon as it hands
  // serving over to another (standby mode): the world servers reconnect there
  // and their players play on, so no logout of theirs is recorded.
  void SetHandingOver(bool on) { handingOver_ = on; }

  // The status panels that the link changes.
  void ShowServers();
  void ShowUsers();

 private:
  // Registry index bound to the slot, or -1.
  int BoundEntry(int slot) const;
  void Bind(int slot, int index, bool zarn);

  void NativePacket(TGameServer& e, const Bytes& packet, const Bytes& payload);
  void NativePlayAnswer(TGameServer& e, const Bytes& payload, bool granted);
  void NativeUserCount(TGameServer& e, const Bytes& packet, const Bytes& payload);
  void NativePlayerList(TGameServer& e, int index, const Bytes& payload);
  int FindLoggedInClient(int32_t uid) const;

  void ZarnPacket(int slot, TGameServer& e, int index, const Bytes& payload);
  void ZarnCipherKey(TGameServer& e, const Bytes& payload);
  void ZarnServerAuth(int slot, TGameServer& e, int index, const Bytes& payload);
  void ZarnPlayersInGame(TGameServer& e, const Bytes& payload);
  void ZarnPlayerLogout(const Bytes& payload);
  void ZarnPlayerAuthRequest(TGameServer& e, int index, const Bytes& payload);

  WorldLinkDeps p_;
  bool handingOver_ = false;
};

}  // namespace korvex
