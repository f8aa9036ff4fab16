// The one way the login handlers answer a client slot: s2c through the
// session envelope, onto the slot's socket. A reply to a client whose
// database writes are still on their way is held, sealed, until they are
// done: what a client was told has happened is in the database. Main thread
// only, while the listener waits.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "base/bytes.h"
#include "base/service_stats.h"
#include "session/client_envelope.h"
#include "session/slots.h"

namespace korvex {

// Puts a whole frame (length word included) on a client slot's socket; does
// nothing for a slot that is not in use.
using SlotFrameSend = std::function<void(int slot, const Bytes& frame)>;
// Whether writes made for a client slot are still on their way.
using SlotWritesPending = std::function<bool(int slot)>;

class ClientReplies {
 public:
  // `stats`, when given, counts the clients closed for holding too many replies.
  ClientReplies(SlotTables& slots, const ClientEnvelope& envelope, SlotFrameSend send,
                SlotWritesPending writesPending = {}, ServiceStats* stats = nullptr)
      : slots_(slots),
        envelope_(envelope),
        send_(std::move(send)),
        writesPending_(std::move(writesPending)),
        stats_(stats) {}

  // Sealed with checksum and enciphered; `await` says whether the client's
  // next packet is expected.
  void Send(int slot, const Bytes& body, bool await);
  // The plain answers to the two queries: no seal, no cipher, await off.
  void SendPlain(int slot, const Bytes& body);

  // Frames held for one slot at most: a dialogue turn holds two or three; a
  // client that keeps asking while its writes wait is closed rather than
  // buffered without end.
  static constexpr size_t kMaxHeld = 16;

  // Sends, in order, what is held for every slot whose writes are done.
  void Release();
  // A new connection on the slot: what was held for the last one is dropped.
  void Forget(int slot);

 private:
  void Deliver(int slot, const Bytes& body, bool await, bool sealed);

  SlotTables& slots_;
  const ClientEnvelope& envelope_;
  SlotFrameSend send_;
  SlotWritesPending writesPending_;
  ServiceStats* stats_;
  // Sealed frames waiting for their slot's writes; a few per dialogue turn at most.
  std::array<std::vector<Bytes>, kClientSlotCount> held_;
};

}  // namespace korvex
