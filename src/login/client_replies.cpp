// Client replies through s2c.
#include "login/client_replies.h"

#include <algorithm>
#include <utility>

namespace korvex {

ClientReplies::ClientReplies(SlotTables& slots, const ClientEnvelope& envelope, const Clock& clock,
                             SlotFrameSend send, ConnectionWritesPending writesPending, Histogram* deliveryTimes)
    : slots_(slots),
      envelope_(envelope),
      clock_(clock),
      send_(std::move(send)),
      writesPending_(std::move(writesPending)),
      held_(slots.Clients.size()),
      deliveryTimes_(deliveryTimes),
      timedSince_(slots.Clients.size()) {}

void ClientReplies::TimeDelivery(int slot, uint64_t sinceNs) {
  if (deliveryTimes_ && SlotTables::IsClientSlot(slot)) timedSince_[static_cast<size_t>(slot)] = sinceNs;
}

void ClientReplies::Send(int slot, const Bytes& body, bool await) { Deliver(slot, body, await, true); }

void ClientReplies::SendPlain(int slot, const Bytes& body) { Deliver(slot, body, false, false); }

void ClientReplies::Owe(int slot) {
  if (!SlotTables::IsClientSlot(slot)) return;
  TClientSlot& entry = slots_.Clients[static_cast<size_t>(slot)];
  if (entry.ReplyOwed) return;
  entry.ReplyOwed = true;
  entry.ReplyOwedSince = clock_.TickMs();
}

void ClientReplies::Paid(TClientSlot& entry) {
  const size_t slot = static_cast<size_t>(&entry - slots_.Clients.data());
  if (const std::optional<uint64_t> since = std::exchange(timedSince_[slot], std::nullopt)) {
    deliveryTimes_->Observe(MonotonicNs() - *since);
  }
  if (!entry.ReplyOwed) return;
  entry.ReplyOwed = false;
  entry.LastActivity = clock_.TickMs();
}

void ClientReplies::Deliver(int slot, const Bytes& body, bool await, bool sealed) {
  if (!SlotTables::IsClientSlot(slot)) return;
  TClientSlot& entry = slots_.Clients[static_cast<size_t>(slot)];
  std::vector<Bytes>& held = held_[static_cast<size_t>(slot)];
  const bool hold = !held.empty() || (writesPending_ && writesPending_(entry.ConnectionId));
  const ClientFrameSend send = [this, slot, hold, &held, &entry](const Bytes& frame) {
    if (!hold) {
      send_(slot, frame);
      Paid(entry);
    } else if (held.size() < kMaxHeld) {
      if (held.empty()) holding_.push_back(slot);
      held.push_back(frame);
      Owe(slot);
    } else {
      Forget(slot);
      entry.CloseRequest = true;
    }
  };
  envelope_.s2c(body, entry.Client, send, await, sealed, sealed);
}

void ClientReplies::Release() {
  std::vector<int> waiting;
  for (const int slot : std::exchange(holding_, {})) {
    TClientSlot& entry = slots_.Clients[static_cast<size_t>(slot)];
    std::vector<Bytes>& held = held_[static_cast<size_t>(slot)];
    if (held.empty()) continue;
    if (writesPending_ && writesPending_(entry.ConnectionId)) {
      waiting.push_back(slot);
      continue;
    }
    for (const Bytes& frame : std::exchange(held, {})) send_(slot, frame);
    Paid(entry);
  }
  holding_.insert(holding_.end(), waiting.begin(), waiting.end());
}

void ClientReplies::Forget(int slot) {
  if (!SlotTables::IsClientSlot(slot)) return;
  held_[static_cast<size_t>(slot)].clear();
  timedSince_[static_cast<size_t>(slot)].reset();
  std::erase(holding_, slot);
}

}  // namespace korvex
