// The client login dialogue on the wire: every request and reply with its
// opcode, the offsets of its fields and its size where one is fixed. Offsets
// count from the opcode (the first payload byte); packet sizes count the two
// length bytes in front of it. C is 8, H 16 and D 32 bits, little-endian.
//
//   client                                                daemon
//   (connect)                                         <-  Init
//   RequestGuardAuth   07 sid                          ->
//                                                     <-  GuardAuthOk  0B sid, zeros to 21 bytes
//   RequestLogin       00 block[128] sid               ->  (LRKey on: 00 lrkey[164] sid)
//                                                     <-  LoginOk      03 uid sid, zeros, D 1 at 17, zeros to 33
//                                                         LoginFail    01 C reason
//   RequestServerList  05 uid sid                      ->  (only with [adv] eula on)
//                                                     <-  ServerList   04 C count C last world, entries
//   RequestPlay        02 uid sid C world              ->
//                                                     <-  PlayOk       07 playKey uid   (trader: then 'w' token)
//                                                         PlayFail     06 C reason
//
// Plain queries (unsealed, any time): 03 00 FE asks for the status list, 03 00 FF
// for the version text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "login/credentials.h"

namespace korvex::client_wire {

inline constexpr size_t kLengthBytes = 2;

// The dialogue states (the session's LastOpcode): the opcode of the last
// request served, or Init before the first.
inline constexpr uint8_t kStateInit = 0xFF;
inline constexpr uint8_t kStateHandshake = 0x07;
inline constexpr uint8_t kStateLoggedIn = 0x00;
inline constexpr uint8_t kStateListSent = 0x05;

// --- requests ---------------------------------------------------------------

struct RequestGuardAuth {
  static constexpr uint8_t kOpcode = 0x07;
  static constexpr size_t kSessionId = 1;  // D
};

struct RequestLogin {
  static constexpr uint8_t kOpcode = 0x00;
  static constexpr size_t kBlock = 1;  // the RSA credential block, or the LRKey block around it
  static constexpr size_t kSessionId = kBlock + kCredentialBlockSize;  // D
  static constexpr size_t kLRKeySessionId = kBlock + kLRKeyBlockSize;  // D, with [adv] LRKey on
  static constexpr size_t kMinPacket = 132;                            // whole packet
  static constexpr size_t kLRKeyMinPacket = 194;                       // whole packet, LRKey on
  // The oldest client variant's login request, refused with a note under C4.
  static constexpr size_t kOldProtocolPacket = 50;
};

struct RequestServerList {
  static constexpr uint8_t kOpcode = 0x05;
  static constexpr size_t kUid = 1;        // D
  static constexpr size_t kSessionId = 5;  // D
};

struct RequestPlay {
  static constexpr uint8_t kOpcode = 0x02;
  static constexpr size_t kUid = 1;        // D, checked only with [adv] eula on
  static constexpr size_t kSessionId = 5;  // D, likewise
  static constexpr size_t kWorldId = 9;    // read as D, its low byte counts
};

// Plain queries: the whole packet is the length and one of these.
inline constexpr size_t kPlainQueryPacket = 3;
inline constexpr uint8_t kStatusQuery = 0xFE;
inline constexpr uint8_t kVersionQuery = 0xFF;

// --- replies ----------------------------------------------------------------

struct GuardAuthOk {
  static constexpr uint8_t kOpcode = 0x0B;
  static constexpr size_t kSessionId = 1;  // D
  static constexpr size_t kSize = 21;      // body, zero-filled
};

struct LoginOk {
  static constexpr uint8_t kOpcode = 0x03;
  static constexpr size_t kUid = 1;        // D
  static constexpr size_t kSessionId = 5;  // D
  static constexpr size_t kOne = 17;       // D, always 1
  static constexpr size_t kSize = 33;      // body, zero-filled
};

struct LoginFail {
  static constexpr uint8_t kOpcode = 0x01;
  static constexpr size_t kReason = 1;  // C
};

struct ServerList {
  static constexpr uint8_t kOpcode = 0x04;
  static constexpr size_t kCount = 1;      // C, filled in once the entries are written
  static constexpr size_t kLastWorld = 2;  // C
  static constexpr size_t kEntries = 3;    // C id, D address, D port, C 0, C 0, H users, H max, C up, D 0, C 0
};

struct PlayOk {
  static constexpr uint8_t kOpcode = 0x07;
  static constexpr size_t kPlayKey = 1;  // D
  static constexpr size_t kUid = 5;      // D
};

struct PlayFail {
  static constexpr uint8_t kOpcode = 0x06;
  static constexpr size_t kReason = 1;           // C
  static constexpr uint8_t kNoSuchWorld = 0x01;  // the world is unknown, hidden or down
  // The client's message of a system error: its login could not be recorded.
  static constexpr uint8_t kSystemError = 0x01;
};

// Sent to a trader client after PlayOk.
struct TraderMessage {
  static constexpr uint8_t kOpcode = 'w';
  static constexpr size_t kToken = 1;  // D
};

// Plain answers.
struct StatusList {
  static constexpr uint8_t kOpcode = 0xFE;
  static constexpr size_t kCount = 1;    // H, filled in once the entries are written
  static constexpr size_t kEntries = 3;  // H id, H users
};

struct VersionReply {
  static constexpr uint8_t kOpcode = 0xFF;
  static constexpr size_t kText = 1;  // S
};

}  // namespace korvex::client_wire
