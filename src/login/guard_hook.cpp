// Guard packet hand-over.
#include "login/guard_hook.h"

#include "guard/guard_report.h"
#include "login/session.h"
#include "login/session_keys.h"
#include "shell/settings.h"

namespace korvex {

Bytes ViewGuardPacket(TClient& client, const Bytes& packet, const SessionKeys& keys, const TSettings& settings,
                      EventLog& log) {
  return GuardViewPacket(packet, client.Guard, keys.guardCipher, settings.ReportMagic, log);
}

}  // namespace korvex
