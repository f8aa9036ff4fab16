// Guard reports: decoding and verifying the encrypted report that the client's
// anti-cheat module wraps around the login request. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/log.h"
#include "crypto/twofish.h"
#include "session/session.h"

namespace korvex {

inline constexpr size_t kGuardReportSize = 48;
// The inner packet may be at most this long for the report to fit the packet.
inline constexpr size_t kMaxGuardInnerLength = 204;

// Verifies the report of a raw guard packet (transport length included) and
// returns the inner packet, which the caller handles in place of the guard
// packet whatever the verification said. A report that passes replaces the
// session's guard state; one that fails leaves the session marked as a hack
// attempt. `reportMagic` is check word D.
Bytes GuardViewPacket(const Bytes& packet, TGuard& guard, const TTwofishContext& cipher, uint32_t reportMagic,
                      EventLog& log);

}  // namespace korvex
