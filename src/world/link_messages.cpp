// Builders of the world-server link's messages.
#include "world/link_messages.h"

#include <fmt/format.h>

#include <string>

#include "session/packet.h"

namespace korvex {
namespace {

void Append(Bytes& packet, const Bytes& more) { packet.insert(packet.end(), more.begin(), more.end()); }

Bytes Opcode(uint8_t opcode) { return Bytes{opcode}; }

}  // namespace

// Every builder starts from Opcode, so the opcode is always byte 0 and the Write calls append the
// fields after it. The native hello is 9 bytes: the opcode, then kHelloRevision and kHelloFlag as
// D.
Bytes NativeHello() {
  Bytes p = Opcode(native_out::kHello);
  WriteD(p, kHelloRevision);
  WriteD(p, kHelloFlag);
  return p;
}

Bytes NativeUserCountRequest() { return Opcode(native_out::kUserCountRequest); }

Bytes NativePlayerListAnswer(int32_t count) {
  Bytes p = Opcode(native_out::kPlayerListAnswer);
  WriteD(p, static_cast<uint32_t>(count));
  return p;
}

// The length field counts the zero byte that precedes the modulus. For a kLinkModulusSize modulus
// of 64 bytes the field is 65, and the payload is 1 + 4 + 4 + 1 + 64 = 74 bytes.
Bytes ZarnInit(int32_t protocol, const Bytes& modulus) {
  Bytes p = Opcode(zarn_out::kInit);
  WriteD(p, static_cast<uint32_t>(protocol));
  WriteD(p, static_cast<uint32_t>(modulus.size() + 1));
  WriteC(p, 0);
  Append(p, modulus);
  return p;
}

Bytes ZarnAuthResponse(uint8_t id) {
  Bytes p = Opcode(zarn_out::kAuthResponse);
  WriteC(p, id);
  // fmt prints the uint8_t id as a number, so id 3 becomes "#3 (Korvex)". NarrowToWide provides
  // the emulator link's S form.
  Append(p, NarrowToWide(fmt::format("#{} (Korvex)", id)));
  return p;
}

// The refusal is exactly two bytes: the opcode and the fixed reason, with no other fields.
Bytes ZarnAuthRefused() { return Bytes{zarn_out::kAuthRefused, zarn_out::kRefusalReason}; }

Bytes ZarnPlayerAuthResponse(std::string_view account, bool valid) {
  Bytes p = Opcode(zarn_out::kPlayerAuthResponse);
  Append(p, NarrowToWide(account));
  WriteC(p, valid ? 1 : 0);
  return p;
}

// The key is the raw bytes of the setting plus one zero byte, so a 3-character setting gives a
// 4-byte key.
Bytes ZarnInitialKeyBytes(std::string_view text) {
  Bytes key(text.begin(), text.end());
  key.push_back(0);
  return key;
}

Bytes NativePlayGranted(int32_t uid, int32_t playKey) {
  Bytes p = Opcode(native_in::kPlayGranted);
  WriteD(p, static_cast<uint32_t>(uid));
  WriteD(p, static_cast<uint32_t>(playKey));
  return p;
}

// The unused C byte sits between the opcode and the uid. That is why the daemon seeks to
// kPlayRefusedUid, 2, before reading the uid.
Bytes NativePlayRefused(int32_t uid) {
  Bytes p = Opcode(native_in::kPlayRefused);
  WriteC(p, 0);
  WriteD(p, static_cast<uint32_t>(uid));
  return p;
}

Bytes NativePlayerIn(int32_t uid) {
  Bytes p = Opcode(native_in::kPlayerIn);
  WriteD(p, static_cast<uint32_t>(uid));
  return p;
}

Bytes NativePlayerOut(int32_t uid) {
  Bytes p = Opcode(native_in::kPlayerOut);
  WriteD(p, static_cast<uint32_t>(uid));
  return p;
}

// The payload is the opcode and two H, 5 bytes. With the 2-byte length field the frame is 7 bytes,
// the kUserCountFrameSize the daemon insists on.
Bytes NativeUserCount(uint16_t players, uint16_t limit) {
  Bytes p = Opcode(native_in::kUserCount);
  WriteH(p, players);
  WriteH(p, limit);
  return p;
}

Bytes NativeBlockAccount(int32_t uid, uint16_t value) {
  Bytes p = Opcode(native_in::kBlockAccount);
  WriteD(p, static_cast<uint32_t>(uid));
  WriteH(p, value);
  return p;
}

Bytes NativePlayerList(int32_t announced, const std::vector<NativeListedPlayer>& players) {
  Bytes p = Opcode(native_in::kPlayerList);
  // The count is written as given, so tests can announce more or fewer players than the records
  // carry. The first record starts after the opcode and this D, at kPlayerListRecords, 5.
  WriteD(p, static_cast<uint32_t>(announced));
  for (const NativeListedPlayer& player : players) {
    WriteS(p, player.account);
    WriteD(p, static_cast<uint32_t>(player.uid));
    // After each uid come kPlayerListRecordTail zero bytes, which the daemon skips.
    p.insert(p.end(), native_in::kPlayerListRecordTail, 0);
  }
  return p;
}

Bytes ZarnCipherKey(const Bytes& encryptedKey) {
  Bytes p = Opcode(zarn_in::kCipherKey);
  // A D size precedes the key bytes, so they start at kCipherKeyBytes, 5.
  WriteD(p, static_cast<uint32_t>(encryptedKey.size()));
  Append(p, encryptedKey);
  return p;
}

Bytes ZarnServerAuthMessage(const ZarnServerAuth& auth, int32_t protocol) {
  Bytes p = Opcode(zarn_in::kServerAuth);
  WriteC(p, auth.wantedId);
  WriteC(p, auth.acceptAnotherId ? 1 : 0);
  WriteC(p, 0);
  // Revision 259 carries both host strings; revision 260 and later go straight from the zero byte
  // to the port.
  if (protocol < zarn_in::kProtocolWithoutHosts) {
    Append(p, NarrowToWide(auth.externalHost));
    Append(p, NarrowToWide(auth.internalHost));
  }
  WriteH(p, auth.port);
  WriteD(p, static_cast<uint32_t>(auth.maxPlayers));
  return p;
}

Bytes ZarnPlayersInGame(const std::vector<std::string>& accounts) {
  Bytes p = Opcode(zarn_in::kPlayersInGame);
  WriteH(p, static_cast<uint32_t>(accounts.size()));
  for (const std::string& account : accounts) Append(p, NarrowToWide(account));
  return p;
}

Bytes ZarnPlayerLogout(std::string_view account) {
  Bytes p = Opcode(zarn_in::kPlayerLogout);
  Append(p, NarrowToWide(account));
  return p;
}

Bytes ZarnPlayerAuthRequest(std::string_view account, int32_t playKey, int32_t uid, int32_t sessionId) {
  Bytes p = Opcode(zarn_in::kPlayerAuthRequest);
  Append(p, NarrowToWide(account));
  WriteD(p, static_cast<uint32_t>(playKey));
  WriteD(p, static_cast<uint32_t>(uid));
  // This zero D keeps the session id at the position the layout in link_messages.h gives it.
  WriteD(p, 0);
  WriteD(p, static_cast<uint32_t>(sessionId));
  return p;
}

}  // namespace korvex
