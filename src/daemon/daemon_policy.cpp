// Wiring of the account check and the guard policy to the daemon.
#include "daemon/daemon_policy.h"

#include "daemon/daemon.h"
#include "guard/guard_report.h"
#include "guard/hkey_sessions.h"
#include "login/check_user.h"

namespace korvex {

int CheckUser(Daemon& d, int slot) {
  GuardPolicyDeps guard{d.settings,   d.lists,      d.log,   d.view,
                        d.cheatTotal, d.programDir, d.clock, HKeySessionsFrom(d.db)};
  CheckUserDeps context{d.settings,    d.slots, d.db,  d.worlds, d.authUsers, d.antiBrute,
                        d.antiBruteIp, d.lists, guard, d.log,    d.clock};
  return CheckUser(slot, context);
}

Bytes GuardViewPacket(Daemon& d, int slot, const Bytes& packet) {
  if (!d.slots.IsClientSlot(slot)) {
    d.log.ReportError("GuardViewPacket", 0);
    return {};
  }
  TGuard& guard = d.slots.Clients[static_cast<size_t>(slot)].Client.Guard;
  return GuardViewPacket(packet, guard, d.keys.guardCipher, d.settings.ReportMagic, d.log);
}

}  // namespace korvex
