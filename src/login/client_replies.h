// The one way the login handlers answer a client slot: s2c through the
// session envelope, onto the slot's socket. Main thread only, while the
// listener waits.
#pragma once

#include <functional>

#include "base/bytes.h"
#include "session/client_envelope.h"
#include "session/slots.h"

namespace korvex {

// Puts a whole frame (length word included) on a client slot's socket; does
// nothing for a slot that is not in use.
using SlotFrameSend = std::function<void(int slot, const Bytes& frame)>;

class ClientReplies {
 public:
  ClientReplies(SlotTables& slots, const ClientEnvelope& envelope, SlotFrameSend send)
      : slots_(slots), envelope_(envelope), send_(std::move(send)) {}

  // Sealed with checksum and enciphered; `await` says whether the client's
  // next packet is expected.
  void Send(int slot, const Bytes& body, bool await);
  // The plain answers to the two queries: no seal, no cipher, await off.
  void SendPlain(int slot, const Bytes& body);

 private:
  void Deliver(int slot, const Bytes& body, bool await, bool sealed);

  SlotTables& slots_;
  const ClientEnvelope& envelope_;
  SlotFrameSend send_;
};

}  // namespace korvex
