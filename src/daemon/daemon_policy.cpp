// Wiring of the guard packet to the daemon.
#include "daemon/daemon_policy.h"

#include "daemon/daemon.h"
#include "guard/guard_report.h"

namespace korvex {

Bytes GuardViewPacket(Daemon& d, int slot, const Bytes& packet) {
  if (!d.slots.IsClientSlot(slot)) {
    d.log.ReportError("GuardViewPacket", 0);
    return {};
  }
  TGuard& guard = d.slots.Clients[static_cast<size_t>(slot)].Client.Guard;
  return GuardViewPacket(packet, guard, d.keys.guardCipher, d.settings.ReportMagic, d.log);
}

}  // namespace korvex
