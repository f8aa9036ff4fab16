// Guard packet hand-over.
#include "login/guard_hook.h"

#include "base/settings.h"
#include "guard/guard_report.h"
#include "session/session.h"
#include "session/session_keys.h"

namespace korvex {

Bytes ViewGuardPacket(TClient& client, const Bytes& packet, const SessionKeys& keys, const TSettings& settings,
                      EventLog& log) {
  return GuardViewPacket(packet, client.Guard, keys.guardCipher, settings.ReportMagic, log);
}

}  // namespace korvex
