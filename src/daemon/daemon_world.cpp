// The daemon's client side as the world-server link sees it.
#include "daemon/daemon_world.h"

#include "daemon/daemon.h"

namespace korvex {

// A world's answer reaches only a client that still waits for it: one
// refused meanwhile (its wait ran out) or gone gets nothing.
void DaemonClientPlay::ProcessPlayOk(int clientSlot, uint8_t worldId, int32_t playKey) {
  if (!d_.clientLogin.AwaitsPlayAnswer(clientSlot)) return;
  d_.clientLogin.Grant().ProcessPlayOk(clientSlot, worldId, playKey);
}

void DaemonClientPlay::SendFinal(int clientSlot, const Bytes& payload) {
  if (!d_.clientLogin.AwaitsPlayAnswer(clientSlot)) return;
  d_.clientLogin.Replies().Send(clientSlot, payload, false);
  ServiceStats::Add(d_.stats.playRefusals);  // the one final answer a world gives is its refusal
}

void DaemonClientPlay::WorldGone(uint8_t worldId) { d_.clientLogin.WorldGone(worldId); }

}  // namespace korvex
