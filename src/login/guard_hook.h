// The guard packet's hand-over to the guard report check, kept in a file of its
// own so the envelope's and the guard's packet constants never meet.
#pragma once

#include "base/bytes.h"

namespace korvex {

class EventLog;
struct SessionKeys;
struct TClient;
struct TSettings;

Bytes ViewGuardPacket(TClient& client, const Bytes& packet, const SessionKeys& keys, const TSettings& settings,
                      EventLog& log);

}  // namespace korvex
