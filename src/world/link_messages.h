// The world-server link on the wire, both dialects: opcodes, the fields of each
// message in order after its opcode, and the payload builders. The daemon and
// the simulated world server build their messages here so that the two sides
// can never disagree on a layout. C is 8, H 16 and D 32 bits, little-endian;
// S is text (single-byte with a zero byte on the native link, UTF-16LE with a
// zero unit on the emulator link).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace korvex {

// Daemon to a native world server (plain packets).
namespace native_out {
inline constexpr uint8_t kPlayRequest = 0x00;       // D uid, S account, D 0, D login flag, D warn flag, D 1, C 0,
                                                    // 3 x D 0, S "0000000", C x4 client address, C 0, C 0, D 0
inline constexpr uint8_t kKick = 0x01;              // D uid, S account
inline constexpr uint8_t kUserCountRequest = 0x02;  // nothing
inline constexpr uint8_t kHello = 0x03;             // D revision, D flag
inline constexpr uint8_t kPlayerListAnswer = 0x05;  // D count as announced
}  // namespace native_out

// Native world server to the daemon.
namespace native_in {
inline constexpr uint8_t kPlayGranted = 0x00;   // D uid, D play key
inline constexpr uint8_t kPlayRefused = 0x01;   // C unused, D uid
inline constexpr uint8_t kPlayerIn = 0x02;      // D uid
inline constexpr uint8_t kPlayerOut = 0x03;     // D uid
inline constexpr uint8_t kUserCount = 0x05;     // H players, H limit
inline constexpr uint8_t kBlockAccount = 0x06;  // D uid, H value
inline constexpr uint8_t kPlayerList = 0x0B;    // D count, then per player: S account, D uid, 16 bytes
// Where the uid of a refusal starts, counted from the opcode.
inline constexpr size_t kPlayRefusedUid = 2;
// Where the first player-list record starts, counted from the opcode.
inline constexpr size_t kPlayerListRecords = 5;
// A user-count report is exactly this long, length field included.
inline constexpr size_t kUserCountFrameSize = 7;
// Bytes after each player-list record's uid that carry nothing for us.
inline constexpr size_t kPlayerListRecordTail = 16;
}  // namespace native_in

// Daemon to an emulator-dialect world server (enciphered but for kInit).
namespace zarn_out {
inline constexpr uint8_t kInit = 0x00;                // D revision, D modulus size + 1, C 0, modulus
inline constexpr uint8_t kAuthRefused = 0x01;         // C reason
inline constexpr uint8_t kAuthResponse = 0x02;        // C world id, S "#<id> (Korvex)"
inline constexpr uint8_t kPlayerAuthResponse = 0x03;  // S account, C 1 valid / 0 not
inline constexpr uint8_t kKick = 0x04;                // S account
// The refusal reason the emulator expects after kAuthRefused.
inline constexpr uint8_t kRefusalReason = 0x04;
}  // namespace zarn_out

// Emulator-dialect world server to the daemon.
namespace zarn_in {
inline constexpr uint8_t kCipherKey = 0x00;          // D size, the link key enciphered under our RSA link key
inline constexpr uint8_t kServerAuth = 0x01;         // C wanted id, C accept another, C 0, [S external host,
                                                     // S internal host], H port, D max players
inline constexpr uint8_t kPlayersInGame = 0x02;      // H count, count x S account
inline constexpr uint8_t kPlayerLogout = 0x03;       // S account
inline constexpr uint8_t kPlayerAuthRequest = 0x05;  // S account, D play key, D uid, D 0, D session id
// Where the cipher key's bytes start, counted from the opcode.
inline constexpr size_t kCipherKeyBytes = 5;
// Server-auth messages carry the two host strings only below this revision.
inline constexpr int kProtocolWithoutHosts = 260;
}  // namespace zarn_in

// The 512-bit link key's modulus travels as exactly this many bytes.
inline constexpr size_t kLinkModulusSize = 64;

// Constant fields of the native hello; the world server makes of them what it will.
inline constexpr uint32_t kHelloRevision = 40504;
inline constexpr uint32_t kHelloFlag = 1;

// --- daemon side -----------------------------------------------------------

Bytes NativeHello();
Bytes NativeUserCountRequest();
Bytes NativePlayerListAnswer(int32_t count);
// The initial-key message: revision, modulus length + 1, a zero byte, the modulus.
Bytes ZarnInit(int32_t protocol, const Bytes& modulus);
Bytes ZarnAuthResponse(uint8_t id);
Bytes ZarnAuthRefused();
Bytes ZarnPlayerAuthResponse(std::string_view account, bool valid);

// The link key an emulator world server is built with: the setting's text
// followed by one zero byte, all of it key material.
Bytes ZarnInitialKeyBytes(std::string_view text);

// --- world-server side (the simulator and tests) ---------------------------

Bytes NativePlayGranted(int32_t uid, int32_t playKey);
Bytes NativePlayRefused(int32_t uid);
Bytes NativePlayerIn(int32_t uid);
Bytes NativePlayerOut(int32_t uid);
Bytes NativeUserCount(uint16_t players, uint16_t limit);
Bytes NativeBlockAccount(int32_t uid, uint16_t value);

struct NativeListedPlayer {
  std::string account;
  int32_t uid = 0;
};
// `announced` is the count field; it need not match the records carried.
Bytes NativePlayerList(int32_t announced, const std::vector<NativeListedPlayer>& players);

Bytes ZarnCipherKey(const Bytes& encryptedKey);

struct ZarnServerAuth {
  uint8_t wantedId = 0;
  bool acceptAnotherId = false;
  std::string externalHost = "127.0.0.1";
  std::string internalHost = "127.0.0.1";
  uint16_t port = 7777;
  int32_t maxPlayers = 1000;
};
Bytes ZarnServerAuthMessage(const ZarnServerAuth& auth, int32_t protocol);
Bytes ZarnPlayersInGame(const std::vector<std::string>& accounts);
Bytes ZarnPlayerLogout(std::string_view account);
Bytes ZarnPlayerAuthRequest(std::string_view account, int32_t playKey, int32_t uid, int32_t sessionId);

}  // namespace korvex
