// The emulator (ZarnJ) dialect: Blowfish-enciphered packets with a key the
// world server sends under our RSA link key; we issue play keys and the world
// server reports its players by account name.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "crypto/blowfish.h"
#include "crypto/rsa_key.h"
#include "db/query_layer.h"
#include "session/auth_keys.h"
#include "session/auth_users.h"
#include "session/packet.h"
#include "session/slots.h"
#include "world/link_messages.h"
#include "world/registry.h"
#include "world/world_link.h"

namespace korvex {

void WorldLink::ZarnPacket(int slot, TGameServer& e, int index, const Bytes& payload) {
  switch (payload[0]) {
    case zarn_in::kCipherKey:
      ZarnCipherKey(e, payload);
      break;
    case zarn_in::kServerAuth:
      ZarnServerAuth(slot, e, index, payload);
      break;
    case zarn_in::kPlayersInGame:
      ZarnPlayersInGame(e, payload);
      break;
    case zarn_in::kPlayerLogout:
      ZarnPlayerLogout(payload);
      break;
    case zarn_in::kPlayerAuthRequest:
      ZarnPlayerAuthRequest(e, index, payload);
      break;
    default:
      break;
  }
}

void WorldLink::ZarnCipherKey(TGameServer& e, const Bytes& payload) {
  PacketReader r(payload, 1);
  const int32_t n = r.ReadD();
  if (n < 1) return;
  const size_t start = zarn_in::kCipherKeyBytes;
  const size_t available = payload.size() > start ? payload.size() - start : 0;
  const size_t take = std::min(static_cast<size_t>(n), available);
  // A key of any other size is not meant for our modulus: keep the current one.
  if (take != kLinkModulusSize) return;
  const Bytes encrypted(payload.begin() + start, payload.begin() + start + take);
  std::optional<Bytes> opened = p_.linkKey.RawPrivate(encrypted);
  if (!opened) throw std::runtime_error("cipher key is not below the link modulus");
  Bytes key = std::move(*opened);
  const auto firstNonZero = std::find_if(key.begin(), key.end(), [](uint8_t b) { return b != 0; });
  if (firstNonZero != key.end()) key.erase(key.begin(), firstNonZero);
  BlowfishInit(key, e.Cipher);
}

void WorldLink::ZarnServerAuth(int slot, TGameServer& e, int index, const Bytes& payload) {
  PacketReader r(payload, 1);
  int wantedId = r.ReadC();
  const bool acceptAnotherId = r.ReadC() != 0;
  r.ReadC();
  if (p_.settings.ZarnProtocol < zarn_in::kProtocolWithoutHosts) {
    r.ReadS();  // external host
    r.ReadS();  // internal host
  }
  const uint16_t port = r.ReadH();
  const int32_t maxPlayers = r.ReadD();

  if (acceptAnotherId) wantedId = e.Id;
  if (!p_.settings.ZarnFixedPorts) e.Port = port;
  e.MaxUsers = maxPlayers;
  if (wantedId == e.Id) {
    p_.registry.SendToServer(ZarnAuthResponse(e.Id), index);
    p_.log.WriteLog("Server is successfully authorized (ZarnJ)", kLogWorld);
  } else {
    p_.registry.SendToServer(ZarnAuthRefused(), index);
    p_.tables.Servers[slot].CloseRequest = true;
  }
}

void WorldLink::ZarnPlayersInGame(TGameServer& e, const Bytes& payload) {
  PacketReader r(payload, 1);
  const uint16_t n = r.ReadH();
  for (uint16_t i = 0; i < n; ++i) p_.users.Register(e.Id, 0, r.ReadS());
  ShowUsers();
}

void WorldLink::ZarnPlayerLogout(const Bytes& payload) {
  PacketReader r(payload, 1);
  // Lower-cased as the login names the account, so the row the login found is
  // the one marked logged out wherever the database compares case.
  const std::string account = SanitizeText(ToLower(r.ReadS()));
  if (account.empty()) return;
  p_.users.RemoveByAccount(account);
  p_.db.QueueWrite(StatementId::UPD_LogoutAccount, {account});
  ShowUsers();
}

void WorldLink::ZarnPlayerAuthRequest(TGameServer& e, int index, const Bytes& payload) {
  PacketReader r(payload, 1);
  const std::string account = r.ReadS();
  const int32_t playKey = r.ReadD();
  const int32_t uid = r.ReadD();
  r.ReadD();
  const int32_t sessionId = r.ReadD();
  const bool valid = p_.keys.CheckKey(uid, account, sessionId, e.Id, playKey);
  p_.registry.SendToServer(ZarnPlayerAuthResponse(account, valid), index);
}

}  // namespace korvex
