// The world-server registry: the worlds loaded from the database, their
// addresses, masters and test flags, and the live state of their links.
// Loaded once; reloads change entries in place. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/log.h"
#include "base/settings.h"
#include "crypto/blowfish.h"
#include "db/query_layer.h"
#include "world/link.h"
#include "world/server_addr.h"

namespace korvex {

struct TGameServer {
  uint8_t Id = 0;        // column "id" modulo 256
  std::string Name;      // trimmed and sanitised; "Unknown" when empty
  TServerAddr Addr;      // client-facing address list
  int32_t Port = 0;      // client-facing port
  std::string InnerIp;   // masks the world server may connect from, as read
  int32_t MasterId = 0;  // 0 or less: no master
  bool Test = false;     // shown only to testers
  double OnlineMultiplier = 1.0;
  int32_t Slot = -1;  // world-server slot serving this entry; -1 none
  int32_t MasterIndex = -1;
  bool IsZarnJ = false;  // the connected server speaks the emulator dialect
  int32_t Users = 0;
  int32_t MaxUsers = 0;
  TBlowfishContext Cipher{};  // key state of an emulator-dialect link
};

class WorldRegistry {
 public:
  WorldRegistry(QueryLayer& db, const TSettings& settings, EventLog& log);
  WorldRegistry(const WorldRegistry&) = delete;
  WorldRegistry& operator=(const WorldRegistry&) = delete;

  // Until the transport wires its send, SendToServer sends nothing.
  void SetFrameSender(ServerFrameSender* sender) { sender_ = sender; }

  // First load fills the registry; a reload refreshes names, addresses, ports,
  // inner masks and multipliers of known ids. A missing required column throws
  // after the rows before it were applied.
  void LoadServers(bool quiet);
  // The same without waiting: the rows are read on a database worker and
  // applied on the main thread when they come; an unexpected error is
  // reported as LoadServers'. The daemon's reloads once it serves.
  void ReloadServers(bool quiet);
  // Reads the registry anew on a database worker and replaces it whole once
  // the rows come: what a daemon taking over serves from, worlds added since
  // its start included. `done` runs either way; the entries read before stay
  // when the rows could not be read. No world-server link may be open.
  void RebuildServers(std::function<void(bool rebuilt)> done);
  void PrintServer(const TGameServer& entry);
  int FindServer(int id) const;
  // The connected entry that carries world `index`'s traffic, or -1; an
  // entry whose link is closing serves nothing.
  int ServingServer(int index) const;
  void ResolveMasters();
  void SendToServer(const Bytes& payload, int index);
  int ConnectedCount() const;
  void Clear();

  std::vector<TGameServer> GameServers;
  int TestServerCount = 0;

 private:
  void ApplyServers(ResultSet& rows, bool quiet);

  QueryLayer& db_;
  const TSettings& settings_;
  EventLog& log_;
  bool Linked(const TGameServer& entry) const;

  ServerFrameSender* sender_ = nullptr;
};

}  // namespace korvex
