// World lists for clients.
#include "login/server_list.h"

#include "login/client_wire.h"
#include "session/packet.h"
#include "world/server_addr.h"

namespace korvex {

bool ShownInServerList(const TGameServer& entry, const TClient& client) { return !entry.Test || client.Tester; }

Bytes ServerListBody(const WorldRegistry& worlds, const TClient& client, RandomSource& random) {
  Bytes p;
  using L = client_wire::ServerList;
  WriteC(p, L::kOpcode);
  WriteC(p, 0);  // the count, once known
  WriteC(p, client.WorldId);
  uint32_t count = 0;
  const auto& entries = worlds.GameServers;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TGameServer& entry = entries[i];
    if (!ShownInServerList(entry, client)) continue;
    const int serving = worlds.ServingServer(static_cast<int>(i));
    const bool up = serving >= 0;
    WriteC(p, entry.Id);
    WriteD(p, SelectServerAddr(entry.Addr, client.Ip, client.SpecialGates, random));
    WriteD(p, static_cast<uint32_t>(entry.Port));
    WriteC(p, 0);
    WriteC(p, 0);
    WriteH(p, up ? static_cast<uint32_t>(entries[serving].Users) : 0);
    WriteH(p, up ? static_cast<uint32_t>(entries[serving].MaxUsers) : 0);
    WriteC(p, up ? 1 : 0);
    WriteD(p, 0);
    WriteC(p, 0);
    ++count;
  }
  // More than 255 entries cannot be counted in the byte, but such a list is far
  // beyond what s2c sends anyway.
  WriteC(p, count, L::kCount);
  return p;
}

Bytes StatusListBody(const WorldRegistry& worlds) {
  Bytes p;
  using L = client_wire::StatusList;
  WriteC(p, L::kOpcode);
  WriteH(p, 0);  // the count, once known
  uint32_t count = 0;
  for (const TGameServer& entry : worlds.GameServers) {
    if (entry.Slot == -1) continue;
    WriteH(p, entry.Id);
    WriteH(p, static_cast<uint32_t>(entry.Users));
    ++count;
  }
  WriteH(p, count, L::kCount);
  return p;
}

}  // namespace korvex
