// The native dialect: plain packets; the world server issues play keys and
// reports its players by uid.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/log.h"
#include "base/settings.h"
#include "db/query_layer.h"
#include "session/auth_users.h"
#include "session/packet.h"
#include "world/link_messages.h"
#include "world/registry.h"
#include "world/world_link.h"

namespace korvex {

namespace {

// The client's answer when its world turns the play request down: PlayFail
// with the reason of an unknown world.
const Bytes kPlayRefusedToClient{0x06, 0x01};

// Halves go to the even neighbour (the default rounding mode); the factors
// come from settings and the database, so a wild product is clamped, not cast.
int32_t ScaledUsers(uint16_t players, double multiplier, double onlineMultiplier) {
  // std::nearbyint uses the current rounding mode. For example, 3 players × 1.5 × 1.0 = 4.5 rounds
  // to 4, and 5 × 1.5 = 7.5 rounds to 8.
  const double scaled = std::nearbyint(static_cast<double>(players) * multiplier * onlineMultiplier);
  // A NaN factor, or infinity times zero, gives NaN; that counts as no users.
  if (std::isnan(scaled)) return 0;
  // Out-of-range values are clamped before the cast, because casting an out-of-range double to
  // int32_t is undefined.
  if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

}  // namespace

void WorldLink::NativePacket(TGameServer& e, const Bytes& packet, const Bytes& payload) {
  // The world's index is recovered from e's address, so e must be an element of GameServers.
  const int index = static_cast<int>(&e - p_.registry.GameServers.data());
  // The switch dispatches on the opcode in payload[0]; unknown opcodes are ignored.
  switch (payload[0]) {
    case native_in::kPlayGranted:
      NativePlayAnswer(e, payload, true);
      break;
    case native_in::kPlayRefused:
      NativePlayAnswer(e, payload, false);
      break;
    case native_in::kPlayerIn: {
      PacketReader r(payload, 1);
      // The uid is registered under the world's Id with an empty account name.
      p_.users.Register(e.Id, r.TryReadD(), "");
      ShowUsers();
      break;
    }
    case native_in::kPlayerOut: {
      PacketReader r(payload, 1);
      const int32_t uid = r.TryReadD();
      p_.users.RemoveByUid(uid);
      // The uid leaves the in-memory user list first; then a logout write for it is queued to the
      // database.
      p_.db.QueueWrite(StatementId::UPD_LogoutUid, {int64_t{uid}});
      ShowUsers();
      break;
    }
    case native_in::kUserCount:
      NativeUserCount(e, packet, payload);
      break;
    case native_in::kBlockAccount: {
      PacketReader r(payload, 1);
      const int32_t uid = r.ReadD();
      const int32_t value = r.ReadH();
      p_.db.QueueWrite(StatementId::UPD_BlockFlag, {int64_t{value}, int64_t{uid}});
      break;
    }
    case native_in::kPlayerList:
      NativePlayerList(e, index, payload);
      break;
    default:
      break;
  }
}

int WorldLink::FindLoggedInClient(int32_t uid) const {
  // The scan starts at client 1, so slot 0 is never matched. It returns the first logged-in client
  // with the uid, or -1.
  for (int c = 1; c < p_.tables.ClientsInUseEnd(); ++c) {
    const TClientSlot& slot = p_.tables.Clients[c];
    if (slot.InUse && slot.Client.LoggedIn && slot.Client.Uid == uid) return c;
  }
  return -1;
}

void WorldLink::NativePlayAnswer(TGameServer& e, const Bytes& payload, bool granted) {
  PacketReader r(payload, 1);
  // Seeking past the unused C byte puts the reader on the refusal's uid.
  if (!granted) r.Seek(native_in::kPlayRefusedUid);
  const int32_t uid = r.TryReadD();
  const int32_t playKey = granted ? r.TryReadD() : 0;
  const int client = FindLoggedInClient(uid);
  // If the client has left or logged out meanwhile, the answer is dropped.
  if (client < 0) return;
  if (granted) {
    p_.play.ProcessPlayOk(client, e.Id, playKey);
  } else {
    p_.play.SendFinal(client, kPlayRefusedToClient);
  }
}

void WorldLink::NativeUserCount(TGameServer& e, const Bytes& packet, const Bytes& payload) {
  // packet includes the 2-byte length field; any report that is not exactly 7 bytes is ignored.
  if (packet.size() != native_in::kUserCountFrameSize) return;
  PacketReader r(payload, 1);
  const uint16_t players = r.ReadH();
  const uint16_t limit = r.ReadH();
  e.Users = ScaledUsers(players, p_.settings.Multiplier, e.OnlineMultiplier);
  e.MaxUsers = limit;
  // The limit is raised to the scaled count so that users never exceed it. For example, 600
  // players at multiplier 2 gives 1200 users, so a limit of 1000 becomes 1200.
  if (e.Users > e.MaxUsers) e.MaxUsers = e.Users;
}

void WorldLink::NativePlayerList(TGameServer& e, int index, const Bytes& payload) {
  PacketReader r(payload, 1);
  const int32_t count = r.TryReadD();
  size_t position = native_in::kPlayerListRecords;
  // The loop ends after count records or at the end of the payload, whichever comes first. A zero
  // or negative count reads no records.
  for (int32_t n = 0; n < count && position < payload.size(); ++n) {
    while (position < payload.size() && payload[position] != 0) ++position;
    ++position;  // the account's terminator
    r.Seek(static_cast<ptrdiff_t>(position));
    // The uid is read right after the terminator; the next line then skips the uid and the 16-byte
    // tail.
    p_.users.Register(e.Id, r.TryReadD(), "");
    position += 4 + native_in::kPlayerListRecordTail;
  }
  // The answer echoes the announced count, even when fewer records were read.
  p_.registry.SendToServer(NativePlayerListAnswer(count), index);
  p_.log.WriteLog("Block with players (" + std::to_string(count) + ")", kLogWorld);
  ShowUsers();
}

}  // namespace korvex
