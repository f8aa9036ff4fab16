// The login session of one client connection (TClient) and its guard state
// (TGuard). One record lives in each client slot for the whole run; the
// listener writes the transport fields while the main thread waits, the main
// thread everything else, so the record needs no lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.h"

namespace korvex {

class RandomSource;

struct TGuard {
  bool Present = false;      // a guard packet arrived for this session
  bool HackAttempt = false;  // the guard packet failed verification
  std::string hKey;          // hardware key, lowercase hex; empty until one arrives
  std::array<uint32_t, 2> Integrity{};
  int32_t CheatSum = 0;
  uint8_t Windows = 0;
  std::array<uint8_t, 15> Cheats{};  // code 1..15 at index 0..14
};

// IPv4 socket address as accepted: family, port and address in network order.
struct PeerAddress {
  uint16_t family = 0;
  uint16_t port = 0;                 // network order
  std::array<uint8_t, 4> address{};  // first octet first
};

struct TClient {
  std::string Account;  // trimmed, lower-cased, sanitised
  std::string Password;
  std::string Ip;  // dotted decimal; replaced by a proxy's announcement
  PeerAddress PeerAddr;
  uint32_t SessionId = 0;
  int32_t Uid = 0;
  bool LoggedIn = false;
  uint8_t LastOpcode = 0xFF;  // dialogue state; 0xFF before any packet
  uint8_t Answering = 0xFF;   // opcode of the request the daemon answers last; 0xFF none
  int32_t AwaitedWorld = -1;  // id of the native world asked to answer the play request
  uint8_t WorldId = 0;
  uint64_t ConnectTick = 0;
  uint64_t ConnectNs = 0;  // monotonic, for the login-dialogue figure only
  bool Trader = false;
  bool TraderPaid = false;
  int32_t LoginFlag = 0;
  int32_t WarnFlag = 0;
  uint8_t SpecialGates = 0;  // 0..9
  bool Tester = false;
  TGuard Guard;
  Bytes Packet;      // the frame being handled, length bytes included
  Bytes RecvBuffer;  // bytes towards the next frame
  bool AwaitMore = false;
};

// Starts a new session in the record (called by the Init step, before the
// Init packet is built). Transport fields, LoginFlag and WarnFlag are left alone.
void ResetSession(TClient& client, RandomSource& random, uint64_t nowTick);

}  // namespace korvex
