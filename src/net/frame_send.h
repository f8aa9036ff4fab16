// The two frame sends of the main thread: a client frame (at most 256 bytes)
// and a world-server frame (at most 4096 bytes), each written whole or not at
// all, so a short or interrupted write never leaves half a frame in the stream.
// Main thread only, while it handles an event.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/log.h"
#include "session/slots.h"

namespace korvex {

inline constexpr size_t kClientFrameLimit = 256;
inline constexpr size_t kServerFrameLimit = 4096;

class FrameSender {
 public:
  // A peer that does not take a frame within `sendWaitMs` is given up on.
  FrameSender(SlotTables& tables, EventLog& log, int sendWaitMs = 2000)
      : tables_(tables), log_(log), sendWaitMs_(sendWaitMs) {}

  // Frames the payload (length prefix counts itself) and sends it to an in-use
  // client slot. Above 256 bytes it logs "l>length(buf) [s2c]" and sends nothing.
  // True when the whole frame went out.
  bool SendToClient(int slot, const Bytes& payload);
  // A frame the client envelope has already built and checked (length word
  // included): sent whole to an in-use client slot.
  bool SendFrameToClient(int slot, const Bytes& frame);
  // Same for a world server; an empty payload or a frame above 4096 bytes is
  // not sent; a failed send logs "Send returned SOCKET_ERROR".
  bool SendToServer(int slot, const Bytes& payload);

 private:
  SlotTables& tables_;
  EventLog& log_;
  int sendWaitMs_;
};

// Writes every byte, resuming after interruptions and short writes and waiting
// at most `waitMs` in all for the peer to take them. False on failure or
// time-out; what was written then cannot be taken back.
bool SendAll(int socket, const uint8_t* data, size_t size, int waitMs);

}  // namespace korvex
