// Client replies through s2c.
#include "login/client_replies.h"

namespace korvex {

void ClientReplies::Send(int slot, const Bytes& body, bool await) { Deliver(slot, body, await, true); }

void ClientReplies::SendPlain(int slot, const Bytes& body) { Deliver(slot, body, false, false); }

void ClientReplies::Deliver(int slot, const Bytes& body, bool await, bool sealed) {
  if (!SlotTables::IsClientSlot(slot)) return;
  const ClientFrameSend send = [this, slot](const Bytes& frame) { send_(slot, frame); };
  envelope_.s2c(body, slots_.Clients[slot].Client, send, await, sealed, sealed);
}

}  // namespace korvex
