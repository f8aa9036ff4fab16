// The guard packet's hand-over to the guard report check, kept in a file of its
// own so the envelope's and the guard's packet constants never meet.
#pragma once

#include "base/bytes.h"

namespace korvex {

class EventLog;
struct ServiceStats;
struct SessionKeys;
struct TClient;
struct TSettings;

// Counts the report's result in `stats` when given.
Bytes ViewGuardPacket(TClient& client, const Bytes& packet, const SessionKeys& keys, const TSettings& settings,
                      EventLog& log, ServiceStats* stats = nullptr);

}  // namespace korvex
