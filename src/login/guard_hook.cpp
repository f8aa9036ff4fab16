// Guard packet hand-over.
#include "login/guard_hook.h"

#include "base/service_stats.h"
#include "base/settings.h"
#include "guard/guard_report.h"
#include "session/session.h"
#include "session/session_keys.h"

namespace korvex {

// GuardViewPacket fills client.Guard from the packet, using the session's guard cipher and the
// report magic. The count reads HackAttempt from that state, so it must come after the call. A
// report with HackAttempt set counts as rejected, any other as verified.
Bytes ViewGuardPacket(TClient& client, const Bytes& packet, const SessionKeys& keys, const TSettings& settings,
                      EventLog& log, ServiceStats* stats) {
  Bytes inner = GuardViewPacket(packet, client.Guard, keys.guardCipher, settings.ReportMagic, log);
  if (stats) {
    stats->CountGuardReport(client.Guard.HackAttempt ? GuardReportResult::kRejected : GuardReportResult::kVerified);
  }
  return inner;
}

}  // namespace korvex
