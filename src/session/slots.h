// The two connection slot tables shared by the listener and the event
// handlers. Entry 0 of each holds the listening socket; connections are known by
// their entry number. The listener writes a slot only while no event is being
// handled and the handlers only while they handle one, so nothing here is locked.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "session/session.h"

namespace korvex {

inline constexpr int kClientSlotCount = 56;  // entries 0..55; 1..55 are connections
inline constexpr int kServerSlotCount = 8;   // entries 0..7; 1..7 are connections
inline constexpr int kNoSocket = -1;

struct TClientSlot {
  int Socket = kNoSocket;
  TClient Client;
  bool InUse = false;
  bool CloseRequest = false;
  uint64_t LastActivity = 0;  // tick count (ms) from which the idle limit of the client's turn counts
  // Unique for every accepted connection (never 0 for one in use): work done
  // for a connection answers it only while the entry still holds it.
  uint64_t ConnectionId = 0;
  // The daemon owes the client its next answer (a check in flight, a reply
  // held for a commit, a world's answer): the idle limits wait meanwhile, and
  // [adv] ReplyWait bounds the debt instead.
  bool ReplyOwed = false;
  uint64_t ReplyOwedSince = 0;  // tick count (ms) the debt began
  bool AwaitingFirst = false;
  bool ViaProxy = false;
  bool AddressKnown = false;
};

struct TServer {
  int32_t ServerIndex = -1;  // registry index this link is bound to; -1 while unbound
  std::string Ip;
  Bytes RecvBuffer;
  Bytes Packet;
  // Whole frames sent to the link that the kernel has not taken yet; the
  // listener hands them on as the world server reads. Bounded by the sender.
  Bytes SendBuffer;
};

struct TServerSlot {
  int Socket = kNoSocket;
  TServer Server;
  bool InUse = false;
  bool CloseRequest = false;
};

struct SlotTables {
  std::array<TClientSlot, kClientSlotCount> Clients;
  std::array<TServerSlot, kServerSlotCount> Servers;

  static bool IsClientSlot(int slot) { return slot >= 1 && slot < kClientSlotCount; }
  static bool IsServerSlot(int slot) { return slot >= 1 && slot < kServerSlotCount; }
};

}  // namespace korvex
