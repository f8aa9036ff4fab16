// What the registry needs from the link layer: the world-server frame send of
// the transport, kept as an interface so the registry does not depend on
// sockets, and the seal of emulator-dialect packets.
#pragma once

#include "base/bytes.h"

namespace korvex {

class ServerFrameSender {
 public:
  virtual ~ServerFrameSender() = default;
  // Frames the payload with its 2-byte length and sends it on world-server
  // slot `slot`; nothing when that slot is not in use.
  virtual void SendServerFrame(int slot, const Bytes& payload) = 0;
  // Whether frames sent on the slot now can still reach its world server: a
  // link marked for closing (its send buffer overflowed) takes no more.
  virtual bool LinkOpen(int /*slot*/) const { return true; }
};

// Appends 4 zero bytes, pads with zeros to a multiple of 8 and writes the
// XorSum of all words but the last into the last 4 bytes, little-endian.
Bytes SealLinkPayload(const Bytes& payload);

}  // namespace korvex
