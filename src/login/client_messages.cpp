// Client message builders.
#include "login/client_messages.h"

#include "login/client_wire.h"
#include "session/packet.h"
#include "session/session.h"
#include "world/link_messages.h"

namespace korvex {

namespace wire = client_wire;

// The opcode and session id fill 5 bytes, and the resize adds 16 zeros so the body is exactly 21
// bytes.
Bytes GuardAuthOkBody(uint32_t sessionId) {
  Bytes p;
  WriteC(p, wire::GuardAuthOk::kOpcode);
  WriteD(p, sessionId);
  p.resize(wire::GuardAuthOk::kSize, 0);
  return p;
}

// Padding to kOne before the second write puts the constant 1 at offset 17. The opcode, uid and
// session id fill 9 bytes, then come 8 zeros, the 4-byte 1, and 12 zeros up to 33.
Bytes LoginOkBody(int32_t uid, uint32_t sessionId) {
  Bytes p;
  using L = wire::LoginOk;
  WriteC(p, L::kOpcode);
  WriteD(p, static_cast<uint32_t>(uid));
  WriteD(p, sessionId);
  p.resize(L::kOne, 0);
  WriteD(p, 1);
  p.resize(L::kSize, 0);
  return p;
}

// The brace list makes a two-byte body: the opcode, then the reason.
Bytes LoginFailBody(uint8_t reason) { return {wire::LoginFail::kOpcode, reason}; }

Bytes PlayFailBody(uint8_t reason) { return {wire::PlayFail::kOpcode, reason}; }

Bytes PlayOkBody(int32_t playKey, int32_t uid) {
  Bytes p;
  WriteC(p, wire::PlayOk::kOpcode);
  WriteD(p, static_cast<uint32_t>(playKey));
  WriteD(p, static_cast<uint32_t>(uid));
  return p;
}

// Only the low 24 bits of traderKey enter the token, so a key of 0x12345678 contributes 0x345678.
// The token's top byte therefore comes from sessionId and uid alone.
Bytes TraderMessageBody(uint32_t sessionId, int32_t uid, uint32_t traderKey) {
  Bytes p;
  WriteC(p, wire::TraderMessage::kOpcode);
  WriteD(p, sessionId ^ static_cast<uint32_t>(uid) ^ (traderKey & 0xFFFFFFu));
  return p;
}

Bytes VersionReplyBody(std::string_view caption) {
  Bytes p;
  WriteC(p, wire::VersionReply::kOpcode);
  WriteS(p, caption);
  return p;
}

// Apart from the uid, account, two flags and the peer address, every field is a fixed value. The
// address goes out as one byte per octet of PeerAddr.address, between the fixed text and the two
// trailing zero bytes.
Bytes NativePlayRequest(const TClient& client) {
  Bytes p;
  WriteC(p, native_out::kPlayRequest);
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
