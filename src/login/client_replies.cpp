// Client replies through s2c.
#include "login/client_replies.h"

#include <utility>

namespace korvex {

void ClientReplies::Send(int slot, const Bytes& body, bool await) { Deliver(slot, body, await, true); }

void ClientReplies::SendPlain(int slot, const Bytes& body) { Deliver(slot, body, false, false); }

void ClientReplies::Deliver(int slot, const Bytes& body, bool await, bool sealed) {
  if (!SlotTables::IsClientSlot(slot)) return;
  std::vector<Bytes>& held = held_[static_cast<size_t>(slot)];
  const bool hold = !held.empty() || (writesPending_ && writesPending_(slot));
  const ClientFrameSend send = [this, slot, hold, &held](const Bytes& frame) {
    if (!hold) {
      send_(slot, frame);
    } else if (held.size() < kMaxHeld) {
      held.push_back(frame);
    } else {
      held.clear();
      if (stats_ && !slots_.Clients[slot].CloseRequest) stats_->CountClose(CloseReason::kHeldReplies);
      slots_.Clients[slot].CloseRequest = true;
    }
  };
  envelope_.s2c(body, slots_.Clients[slot].Client, send, await, sealed, sealed);
}

void ClientReplies::Release() {
  for (int slot = 1; slot < kClientSlotCount; ++slot) {
    std::vector<Bytes>& held = held_[static_cast<size_t>(slot)];
    if (held.empty() || (writesPending_ && writesPending_(slot))) continue;
    for (const Bytes& frame : std::exchange(held, {})) send_(slot, frame);
  }
}

void ClientReplies::Forget(int slot) {
  if (SlotTables::IsClientSlot(slot)) held_[static_cast<size_t>(slot)].clear();
}

}  // namespace korvex
