// The one way the login handlers answer a client slot: s2c through the
// session envelope, onto the slot's socket. A reply to a connection whose
// database writes are still on their way is held, sealed, until they are
// done: what a client was told has happened is in the database. While a
// reply is held, or the daemon has yet to work one out, the client is owed
// it (TClientSlot::ReplyOwed): its idle limits wait and [adv] ReplyWait
// bounds the debt instead.
//
// A held reply is given up, not sent, when the debt runs out or when one of
// its writes failed and the handler that owns the reply withdraws it: the
// refusal that follows then leaves at once, never held behind the writes it
// gave up on. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/service_stats.h"
#include "session/client_envelope.h"
#include "session/slots.h"

namespace korvex {

// Puts a whole frame (length word included) on a client slot's socket; does
// nothing for a slot that is not in use.
using SlotFrameSend = std::function<void(int slot, const Bytes& frame)>;
// Whether writes made for a client connection (by its ConnectionId) are still on their way.
using ConnectionWritesPending = std::function<bool(uint64_t connectionId)>;
// Whether one of them failed, or its outcome is unknown (answered once per failure).
using ConnectionWritesFailed = std::function<bool(uint64_t connectionId)>;
// Told, once a slot's writes are done and one of them failed, before what is
// held is sent: true when it withdrew the held replies (GiveUp) and answered
// otherwise.
using HeldRepliesFailed = std::function<bool(int slot)>;

class ClientReplies {
 public:
  // `stats`, when given, times the delivery of login answers and counts the
  // clients closed for holding too many replies.
  ClientReplies(SlotTables& slots, const ClientEnvelope& envelope, const Clock& clock, SlotFrameSend send,
                ConnectionWritesPending writesPending = {}, ServiceStats* stats = nullptr,
                ConnectionWritesFailed writesFailed = {});
  void SetOnFailedWrites(HeldRepliesFailed onFailed) { onFailed_ = std::move(onFailed); }

  // Sealed with checksum and enciphered; `await` says whether the client's
  // next packet is expected. `onLeave` runs just before the reply goes onto
  // the socket, now or once released; never when it is given up.
  void Send(int slot, const Bytes& body, bool await, std::function<void()> onLeave = {});
  // The plain answers to the two queries: no seal, no cipher, await off.
  void SendPlain(int slot, const Bytes& body);

  // The client's answer comes later (a check or a world is working it out).
  void Owe(int slot);
  // When the slot's next frame reaches the client, the time since `sinceNs`
  // (monotonic) goes into the delivery histogram: what the client waited,
  // a held reply included.
  void TimeDelivery(int slot, uint64_t sinceNs);

  // Frames held for one slot at most: a dialogue turn holds two or three; a
  // client that keeps asking while its writes wait is closed rather than
  // buffered without end.
  static constexpr size_t kMaxHeld = 16;

  // Sends, in order, what is held for every connection whose writes are done.
  void Release();
  // A new connection on the slot: what was held is dropped.
  void Forget(int slot);
  // The reply owed is refused instead: what was held is dropped, and the
  // connection's further replies no longer wait for its writes.
  void GiveUp(int slot);

 private:
  void Deliver(int slot, const Bytes& body, bool await, bool sealed, std::function<void()> onLeave);
  // A frame reached the client: a debt is paid, and the client's turn starts now.
  void Paid(int slot, TClientSlot& entry);

  struct Held {
    Bytes frame;
    std::function<void()> onLeave;
  };
  struct PerSlot {
    std::vector<Held> held;  // sealed frames waiting for their connection's writes; a few per turn at most
    std::optional<uint64_t> timedSince;  // the next delivery is timed from then
    std::optional<uint64_t> gaveUpOn;  // the connection whose replies no longer wait for its writes
  };
  PerSlot& For(int slot);

  SlotTables& slots_;
  const ClientEnvelope& envelope_;
  const Clock& clock_;
  SlotFrameSend send_;
  ConnectionWritesPending writesPending_;
  ServiceStats* stats_;
  ConnectionWritesFailed writesFailed_;
  HeldRepliesFailed onFailed_;
  std::vector<PerSlot> slotState_;  // by slot
  std::vector<int> holding_;        // the slots with held frames
};

}  // namespace korvex
