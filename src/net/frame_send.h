// The two frame sends of the main thread: a client frame (at most 256 bytes)
// and a world-server frame (at most 4096 bytes), so that a short or
// interrupted write never leaves half a frame in the stream. A client frame
// goes out whole or the connection is closed. A world-server frame never
// waits: what the kernel does not take waits in the link's own bounded buffer
// and the listener sends it on. Main thread only, while it handles an event.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/log.h"
#include "base/service_stats.h"
#include "session/slots.h"

namespace korvex {

inline constexpr size_t kClientFrameLimit = 256;
inline constexpr size_t kServerFrameLimit = 4096;
// Bytes a world-server link may hold beyond what its socket holds: 64 of the
// largest frames, far more than a link that reads at all ever needs.
inline constexpr size_t kServerSendBufferLimit = 256 * 1024;

class FrameSender {
 public:
  static constexpr int kClientSendWaitMs = 2000;
  // A client that does not take a frame within `sendWaitMs` is given up on.
  // `stats`, when given, counts the clients and links given up on.
  FrameSender(SlotTables& tables, EventLog& log, int sendWaitMs = kClientSendWaitMs, ServiceStats* stats = nullptr)
      : tables_(tables), log_(log), sendWaitMs_(sendWaitMs), stats_(stats) {}

  // Frames the payload (length prefix counts itself) and sends it to an in-use
  // client slot. Above 256 bytes it logs "l>length(buf) [s2c]" and sends nothing.
  // True when the whole frame went out.
  bool SendToClient(int slot, const Bytes& payload);
  // A frame the client envelope has already built and checked (length word
  // included): sent whole to an in-use client slot.
  bool SendFrameToClient(int slot, const Bytes& frame);
  // Frames the payload for an in-use world-server slot; an empty payload or a
  // frame above 4096 bytes is not sent. Never waits: what the kernel does not
  // take at once goes to the link's SendBuffer. A failed send logs "Send
  // returned SOCKET_ERROR"; a frame that would take the buffer past its bound
  // is dropped and the link closed, logged once. Either way the listener then
  // closes the link with its disconnect event. True when the frame went out
  // or waits in the buffer.
  bool SendToServer(int slot, const Bytes& payload);

 private:
  SlotTables& tables_;
  EventLog& log_;
  int sendWaitMs_;
  ServiceStats* stats_;
};

// Writes every byte, resuming after interruptions and short writes and waiting
// at most `waitMs` in all for the peer to take them. False on failure or
// time-out; what was written then cannot be taken back.
bool SendAll(int socket, const uint8_t* data, size_t size, int waitMs);

// Sends from the front of `pending` what the socket takes without waiting and
// removes it. False when the send failed (the peer is gone).
bool SendPending(int socket, Bytes& pending);

}  // namespace korvex
