// The two frame sends of the main thread: a client frame (at most 256 bytes)
// and a world-server frame (at most 4096 bytes), so that a short or
// interrupted write never leaves half a frame in the stream. Neither waits:
// a client's frames gather in its entry's Output and the listener puts them
// on the socket in one write once the handler returns (a reply of several
// frames is one send); a world server's frame goes out at once, and what the
// kernel does not take waits in the link's own bounded buffer for the
// listener to send on. Main thread only, while it handles an event.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/log.h"
#include "base/service_stats.h"
#include "session/slots.h"

namespace korvex {

inline constexpr size_t kClientFrameLimit = 256;
inline constexpr size_t kServerFrameLimit = 4096;
// Bytes a client's entry holds for its socket: a turn's answer is a frame or
// two; a client that lets this much pile up is not reading and is closed.
inline constexpr size_t kClientOutputLimit = 16 * kClientFrameLimit;
// Bytes a world-server link may hold beyond what its socket holds: 64 of the
// largest frames, far more than a link that reads at all ever needs.
inline constexpr size_t kServerSendBufferLimit = 256 * 1024;

class FrameSender {
 public:
  // `stats`, when given, counts the clients and links given up on.
  explicit FrameSender(SlotTables& tables, EventLog& log, ServiceStats* stats = nullptr)
      : tables_(tables), log_(log), stats_(stats) {}

  // Frames the payload (length prefix counts itself) for an in-use client
  // slot. Above 256 bytes it logs "l>length(buf) [s2c]" and sends nothing.
  // True when the frame is on its way.
  bool SendToClient(int slot, const Bytes& payload);
  // A frame the client envelope has already built and checked (length word
  // included), for an in-use client slot: added to its Output, whole. A
  // client whose Output is full is marked for closing instead.
  bool SendFrameToClient(int slot, const Bytes& frame);
  // Frames the payload for an in-use world-server slot; an empty payload or a
  // frame above 4096 bytes is not sent. Never waits: what the kernel does not
  // take at once goes to the link's SendBuffer. A failed send logs "Send
  // returned SOCKET_ERROR"; a frame that would take the buffer past its bound
  // is dropped and the link closed, logged once. Either way the listener then
  // closes the link with its disconnect event, and nothing more is sent on it
  // meanwhile: a frame after a dropped one would reach the world out of order.
  // True when the frame went out or waits in the buffer.
  bool SendToServer(int slot, const Bytes& payload);
  // Whether frames sent to the world-server slot now can still reach it: in
  // use and not marked for closing.
  bool ServerLinkOpen(int slot) const;

 private:
  SlotTables& tables_;
  EventLog& log_;
  ServiceStats* stats_;
};

// Sends from the front of `pending` what the socket takes without waiting and
// removes it. False when the send failed (the peer is gone).
bool SendPending(int socket, Bytes& pending);

}  // namespace korvex
