// Client replies through s2c.
#include "login/client_replies.h"

#include <algorithm>
#include <utility>

namespace korvex {

ClientReplies::ClientReplies(SlotTables& slots, const ClientEnvelope& envelope, const Clock& clock,
                             SlotFrameSend send, ConnectionWritesPending writesPending, ServiceStats* stats,
                             ConnectionWritesFailed writesFailed)
    : slots_(slots),
      envelope_(envelope),
      clock_(clock),
      send_(std::move(send)),
      writesPending_(std::move(writesPending)),
      stats_(stats),
      writesFailed_(std::move(writesFailed)) {}

// timedSince is set only when stats_ is given, which is why Paid can dereference stats_ whenever
// timedSince holds a value.
void ClientReplies::TimeDelivery(int slot, uint64_t sinceNs) {
  if (stats_ && slots_.IsClientSlot(slot)) For(slot).timedSince = sinceNs;
}

void ClientReplies::Send(int slot, const Bytes& body, bool await, std::function<void()> onLeave) {
  Deliver(slot, body, await, true, std::move(onLeave));
}

void ClientReplies::SendPlain(int slot, const Bytes& body) { Deliver(slot, body, false, false, {}); }

// A repeated Owe keeps the first ReplyOwedSince, so the debt's clock is not restarted.
void ClientReplies::Owe(int slot) {
  if (!slots_.IsClientSlot(slot)) return;
  TClientSlot& entry = slots_.Clients[static_cast<size_t>(slot)];
  if (entry.ReplyOwed) return;
  entry.ReplyOwed = true;
  entry.ReplyOwedSince = clock_.TickMs();
}

// Timing is cleared on every delivery. The activity time and idle limit restart only if a debt was
// actually owed.
void ClientReplies::Paid(int slot, TClientSlot& entry) {
  if (const std::optional<uint64_t> since = std::exchange(For(slot).timedSince, std::nullopt)) {
    stats_->loginDialogue.Observe(MonotonicNs() - *since);
  }
  if (!entry.ReplyOwed) return;
  entry.ReplyOwed = false;
  entry.LastActivity = clock_.TickMs();
  slots_.NoteClient(slot);  // its idle limit runs again from now
}

void ClientReplies::Deliver(int slot, const Bytes& body, bool await, bool sealed, std::function<void()> onLeave) {
  if (!slots_.IsClientSlot(slot)) return;
  TClientSlot& entry = slots_.Clients[static_cast<size_t>(slot)];
  PerSlot& state = For(slot);
  std::vector<Held>& held = state.held;
  // Once one frame is held, later frames are held too, which keeps their order. A connection
  // marked by GiveUp never waits for its writes.
  const bool hold = !held.empty() || (state.gaveUpOn != entry.ConnectionId && writesPending_ &&
                                      writesPending_(entry.ConnectionId));
  // onLeave is moved out on first use, so it runs at most once even if s2c emits several frames.
  const ClientFrameSend send = [this, slot, hold, &held, &entry, &onLeave](const Bytes& frame) {
    if (!hold) {
      if (onLeave) std::exchange(onLeave, {})();
      send_(slot, frame);
      Paid(slot, entry);
    } else if (held.size() < kMaxHeld) {
      // A slot joins holding_ on its first held frame only, so it is listed once.
      if (held.empty()) holding_.push_back(slot);
      held.push_back(Held{frame, std::exchange(onLeave, {})});
      Owe(slot);
    } else {
      Forget(slot);
      if (stats_ && !entry.CloseRequest) stats_->CountClose(CloseReason::kHeldReplies);
      slots_.CloseClient(slot);
    }
  };
  envelope_.s2c(body, entry.Client, send, await, sealed, sealed);
  slots_.NoteClient(slot);  // its turn may have ended
}

// holding_ is swapped empty at the start. Slots whose writes are still pending are put back
// afterwards, and released slots are not.
void ClientReplies::Release() {
  std::vector<int> waiting;
  for (const int slot : std::exchange(holding_, {})) {
    TClientSlot& entry = slots_.Clients[static_cast<size_t>(slot)];
    std::vector<Held>& held = For(slot).held;
    if (held.empty()) continue;
    if (writesPending_ && writesPending_(entry.ConnectionId)) {
      waiting.push_back(slot);
      continue;
    }
    // The handler that owns the reply decides whether a failed write withdraws it.
    if (writesFailed_ && writesFailed_(entry.ConnectionId) && onFailed_ && onFailed_(slot)) continue;
    // Frames go out in arrival order, each preceded by its own onLeave.
    for (Held& reply : std::exchange(held, {})) {
      if (reply.onLeave) reply.onLeave();
      send_(slot, reply.frame);
    }
    Paid(slot, entry);
  }
  holding_.insert(holding_.end(), waiting.begin(), waiting.end());
}

void ClientReplies::Forget(int slot) {
  if (!slots_.IsClientSlot(slot)) return;
  // Resetting the slot clears its held frames, its timing and gaveUpOn.
  For(slot) = PerSlot{};
  std::erase(holding_, slot);
}

void ClientReplies::GiveUp(int slot) {
  if (!slots_.IsClientSlot(slot)) return;
  Forget(slot);
  // This is set after Forget so the reset does not wipe it. It is keyed by connection, so a new
  // connection on the slot waits for its writes again.
  For(slot).gaveUpOn = slots_.Clients[static_cast<size_t>(slot)].ConnectionId;
}

ClientReplies::PerSlot& ClientReplies::For(int slot) {
  // The table is sized from the settings after the replies are made.
  if (slotState_.size() < slots_.Clients.size()) slotState_.resize(slots_.Clients.size());
  return slotState_[static_cast<size_t>(slot)];
}

}  // namespace korvex
