// Binding and unbinding of world-server connections, and the split of their
// packets by dialect.
#include "world/world_link.h"

#include <exception>
#include <string>

#include "base/log.h"
#include "base/mask.h"
#include "base/operator_view.h"
#include "base/settings.h"
#include "crypto/blowfish.h"
#include "crypto/rsa_key.h"
#include "db/query_layer.h"
#include "session/auth_users.h"
#include "world/link_messages.h"
#include "world/registry.h"

namespace korvex {

namespace {
// This is the capacity a link has from binding until an emulator server reports its own player
// limit in ZarnServerAuth.
constexpr int32_t kInitialMaxUsers = 5000;
}  // namespace

// Gives -1 both for a slot that is not a server slot and for an index outside the registry,
// including the -1 that ServerDisconnect stores.
int WorldLink::BoundEntry(int slot) const {
  if (!p_.tables.IsServerSlot(slot)) return -1;
  const int32_t index = p_.tables.Servers[slot].Server.ServerIndex;
  if (index < 0 || static_cast<size_t>(index) >= p_.registry.GameServers.size()) return -1;
  return index;
}

// The slot is bound to the first registry entry whose inner-IP mask list matches the peer address
// and that no slot serves yet, so entries sharing a mask take successive connections. Without a
// free match the slot is asked to close, logged as already connected if some match was busy and as
// non-registered otherwise.
void WorldLink::ServerConnect(int slot) {
  try {
    if (!p_.tables.IsServerSlot(slot)) return;
    TServerSlot& s = p_.tables.Servers[slot];
    const std::string& address = s.Server.Ip;
    // The ZarnIp mask list alone decides the dialect, and it is stored on the entry for the whole
    // binding.
    const bool zarn = MatchesMaskList(address, p_.settings.ZarnIp);

    int chosen = -1;
    bool connectedMatch = false;
    for (size_t i = 0; i < p_.registry.GameServers.size(); ++i) {
      const TGameServer& e = p_.registry.GameServers[i];
      if (!MatchesMaskList(address, e.InnerIp)) continue;
      if (e.Slot != -1) {
        connectedMatch = true;
        continue;
      }
      chosen = static_cast<int>(i);
      break;
    }

    std::string line = "New world server connection: IP = " + address + ", Type = " + (zarn ? "ZarnJ" : "PTS");
    if (chosen < 0) {
      line += connectedMatch ? ". Already connected!" : ". Non-registered!";
      p_.log.WriteLog(line, kLogError);
      s.CloseRequest = true;
      return;
    }
    TGameServer& e = p_.registry.GameServers[chosen];
    line += ", Id = " + std::to_string(e.Id);
    if (e.MasterIndex >= 0) line += ", Master = " + std::to_string(e.MasterId);
    line += ".";
    p_.log.WriteLog(line, kLogWorld);

    Bind(slot, chosen, zarn);
    // Emulator traffic starts under the configured initial Blowfish key until ZarnCipherKey
    // installs the key the world server sends.
    if (zarn) {
      // The init leaves under the key every emulator world server is built with.
      BlowfishInit(ZarnInitialKeyBytes(p_.settings.ZarnInitialKey), e.Cipher);
      p_.registry.SendToServer(ZarnInit(p_.settings.ZarnProtocol, p_.linkKey.Modulus()), chosen);
    } else {
      p_.registry.SendToServer(NativeHello(), chosen);
    }
    ShowServers();
  } catch (const std::exception&) {
    p_.log.ReportError("ServerConnect", 0);
  }
}

// Links both directions, slot to entry index and entry back to slot, and resets the user counts
// for the new connection.
void WorldLink::Bind(int slot, int index, bool zarn) {
  TGameServer& e = p_.registry.GameServers[index];
  p_.tables.Servers[slot].Server.ServerIndex = index;
  e.Slot = slot;
  e.IsZarnJ = zarn;
  e.Users = 0;
  e.MaxUsers = kInitialMaxUsers;
}

void WorldLink::ServerPacket(int slot) {
  try {
    const int index = BoundEntry(slot);
    if (index < 0) return;
    const Bytes& packet = p_.tables.Servers[slot].Server.Packet;
    // The first two bytes are treated as a header and skipped, so a packet without a body is
    // dropped.
    if (packet.size() <= 2) return;
    TGameServer& e = p_.registry.GameServers[index];
    const Bytes body(packet.begin() + 2, packet.end());
    if (e.IsZarnJ) {
      // Blowfish works on whole 8-byte blocks, so a body of any other length is dropped unread.
      if (body.size() % 8 != 0) return;
      ZarnPacket(slot, e, index, BlowfishDecrypt(body, e.Cipher));
    } else {
      NativePacket(e, packet, body);
    }
  } catch (const std::exception&) {
    p_.log.ReportError("ServerPacket", 0);
  }
}

void WorldLink::ServerDisconnect(int slot) {
  try {
    if (!p_.tables.IsServerSlot(slot)) return;
    TServerSlot& s = p_.tables.Servers[slot];
    p_.log.WriteLog("Close connection from " + s.Server.Ip, kLogError);
    const int index = BoundEntry(slot);
    // Cleared even when another slot serves the entry, so this slot never keeps pointing at it.
    s.Server.ServerIndex = -1;
    // An entry that another slot serves is not ours to free.
    if (index >= 0 && p_.registry.GameServers[index].Slot == slot) {
      TGameServer& e = p_.registry.GameServers[index];
      e.Slot = -1;
      e.Users = 0;
      e.MaxUsers = 0;
      // The players this link reported are gone with it; those a front's master
      // reported stay with the master.
      p_.users.RemoveServer(e.Id);
      p_.play.WorldGone(e.Id);
      // Only a master queues the logout, covering its own id plus every front whose MasterIndex
      // points at it, for example ids {master, front A, front B}. A front closing alone writes
      // nothing, and neither does any close during a hand-over.
      if (e.MasterIndex == -1 && !handingOver_) {
        DbParams ids;
        ids.emplace_back(int64_t{e.Id});
        for (const TGameServer& front : p_.registry.GameServers) {
          if (front.MasterIndex == index) ids.emplace_back(int64_t{front.Id});
        }
        p_.db.QueueWrite(StatementId::UPD_LogoutWorlds, ids);
      }
    }
    ShowUsers();
    ShowServers();
  } catch (const std::exception&) {
    p_.log.ReportError("ServerDisconnect", 0);
  }
}

void WorldLink::ShowServers() {
  p_.view.SetStatus(StatusPanel::Servers, "Servers: " + std::to_string(p_.registry.ConnectedCount()));
}

void WorldLink::ShowUsers() { p_.view.SetStatus(StatusPanel::Users, "Users: " + std::to_string(p_.users.Count(-1))); }

}  // namespace korvex
