// Client message builders.
#include "login/client_messages.h"

#include "session/packet.h"
#include "session/session.h"

namespace korvex {

Bytes GuardAuthOkBody(uint32_t sessionId) {
  Bytes p;
  WriteC(p, 0x0B);
  WriteD(p, sessionId);
  p.resize(21, 0);
  return p;
}

Bytes LoginOkBody(int32_t uid, uint32_t sessionId) {
  Bytes p;
  WriteC(p, 0x03);
  WriteD(p, static_cast<uint32_t>(uid));
  WriteD(p, sessionId);
  p.resize(17, 0);
  WriteD(p, 1);
  p.resize(33, 0);
  return p;
}

Bytes LoginFailBody(uint8_t reason) { return {0x01, reason}; }

Bytes PlayFailBody(uint8_t reason) { return {0x06, reason}; }

Bytes PlayOkBody(int32_t playKey, int32_t uid) {
  Bytes p;
  WriteC(p, 0x07);
  WriteD(p, static_cast<uint32_t>(playKey));
  WriteD(p, static_cast<uint32_t>(uid));
  return p;
}

Bytes TraderMessageBody(uint32_t sessionId, int32_t uid, uint32_t traderKey) {
  Bytes p;
  WriteC(p, 'w');
  WriteD(p, sessionId ^ static_cast<uint32_t>(uid) ^ (traderKey & 0xFFFFFFu));
  return p;
}

Bytes VersionReplyBody(std::string_view caption) {
  Bytes p;
  WriteC(p, 0xFF);
  WriteS(p, caption);
  return p;
}

Bytes NativePlayRequest(const TClient& client) {
  Bytes p;
  WriteC(p, 0x00);
  WriteD(p, static_cast<uint32_t>(client.Uid));
  WriteS(p, client.Account);
  WriteD(p, 0);
  WriteD(p, static_cast<uint32_t>(client.LoginFlag));
  WriteD(p, static_cast<uint32_t>(client.WarnFlag));
  WriteD(p, 1);
  WriteC(p, 0);
  for (int i = 0; i < 3; ++i) WriteD(p, 0);
  WriteS(p, "0000000");
  for (uint8_t octet : client.PeerAddr.address) WriteC(p, octet);
  WriteC(p, 0);
  WriteC(p, 0);
  WriteD(p, 0);
  return p;
}

}  // namespace korvex
