// What the registry needs from the link layer: the world-server frame send of
// the transport and the Blowfish key state of an emulator-dialect link. Kept
// as interfaces so the registry does not depend on sockets or cipher code.
#pragma once

#include "shell/bytes.h"

namespace korvex {

class ServerFrameSender {
 public:
  virtual ~ServerFrameSender() = default;
  // Frames the payload with its 2-byte length and sends it on world-server
  // slot `slot`; nothing when that slot is not in use.
  virtual void SendServerFrame(int slot, const Bytes& payload) = 0;
};

class LinkCipher {
 public:
  virtual ~LinkCipher() = default;
  // Enciphers whole 8-byte blocks in place (the sealed payload always is).
  virtual void Encrypt(Bytes& data) const = 0;
};

// Appends 4 zero bytes, pads with zeros to a multiple of 8 and writes the
// XorSum of all words but the last into the last 4 bytes, little-endian.
Bytes SealLinkPayload(const Bytes& payload);

}  // namespace korvex
