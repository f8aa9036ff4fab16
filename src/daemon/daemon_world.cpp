// The daemon's client side as the world-server link sees it.
#include "daemon/daemon_world.h"

#include "daemon/daemon.h"

namespace korvex {

void DaemonClientPlay::ProcessPlayOk(int clientSlot, uint8_t worldId, int32_t playKey) {
  d_.clientLogin.Grant().ProcessPlayOk(clientSlot, worldId, playKey);
}

void DaemonClientPlay::SendFinal(int clientSlot, const Bytes& payload) {
  d_.clientLogin.Replies().Send(clientSlot, payload, false);
  ServiceStats::Add(d_.stats.playRefusals);  // the one final answer a world gives is its refusal
}

}  // namespace korvex
