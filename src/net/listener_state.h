// The listener's own state: the idle limits of client connections, the
// anti-DOS mode with its block list, the spacing of refusal reports and the
// tick schedule. All times are millisecond tick counts of the monotonic clock.
// Owned by the listener alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/service_stats.h"
#include "session/slots.h"

namespace korvex {

struct IdleLimits {
  uint32_t firstPacketMs;  // await flag set, nothing complete yet
  uint32_t nextPacketMs;   // await flag set, at least one packet received
  uint32_t quietMs;        // await flag clear; also the spacing of refusal reports
};

inline constexpr IdleLimits kNormalLimits{5000, 15000, 3000};
inline constexpr IdleLimits kAntiDosLimits{2000, 7000, 1000};
inline constexpr uint32_t kAntiDosDurationMs = 5 * 60 * 1000;
inline constexpr uint32_t kTickIntervalMs = 10000;
// Addresses the anti-DOS block list holds at most. Each took a connection of
// its own to get there; past this many a malformed opener is still closed,
// only no longer remembered.
inline constexpr size_t kAntiDosBlockLimit = 65536;

// Milliseconds from `since` to `now`; a `since` ahead of `now` counts as none.
inline uint64_t ElapsedMs(uint64_t now, uint64_t since) { return now > since ? now - since : 0; }

// Whether an in-use client connection has outstayed its idle limit (strictly
// more). Never while the daemon owes it an answer: the wait is the daemon's.
bool IdleExpired(const TClientSlot& slot, uint64_t now, const IdleLimits& limits);

// Whether the answer owed to a client has been owed for more than `limitMs`.
bool ReplyOverdue(const TClientSlot& slot, uint64_t now, uint64_t limitMs);

// The waits that bound a client connection besides its idle limits.
struct ClientWaits {
  uint64_t replyWaitMs;  // [adv] ReplyWait: how long the daemon may owe an answer
  uint64_t sendWaitMs;   // how long frames may wait for a client that does not read
};

// The first tick at which an in-use connection needs a look: its idle limit
// or its debt runs out (one past the limit, as both count strictly), or its
// frames have waited too long for the socket. The same rules as IdleExpired
// and ReplyOverdue, as a time.
uint64_t ClientDueTime(const TClientSlot& slot, const IdleLimits& limits, const ClientWaits& waits);

class ListenerState {
 public:
  // `stats`, when given, counts refusals and follows the anti-DOS mode.
  ListenerState(bool antiDosEnabled, uint64_t now, ServiceStats* stats = nullptr)
      : antiDosEnabled_(antiDosEnabled), antiDosEnd_(now), lastReport_(now), lastTick_(now), stats_(stats) {}

  bool AntiDosEnabled() const { return antiDosEnabled_; }
  bool AntiDosMode() const { return antiDosMode_; }
  const IdleLimits& Limits() const { return antiDosMode_ ? kAntiDosLimits : kNormalLimits; }

  // The table was full when a client was to be admitted. True when the mode
  // switched on just now (the caller reports it).
  bool OnTableFull(uint64_t now);

  // True when a tick is due (more than 10 s since the last); then records it
  // and ends an anti-DOS mode whose time is over.
  bool TickDue(uint64_t now);

  bool IsBlocked(std::string_view ip) const { return blocked_.contains(std::string(ip)); }
  // True when the address was not yet on the block list and now is.
  bool Block(std::string_view ip) {
    return blocked_.size() < kAntiDosBlockLimit && blocked_.insert(std::string(ip)).second;
  }
  size_t BlockedCount() const { return blocked_.size(); }

  // Refusal reports are spaced by the quiet limit. True (and the spacing
  // restarts) when more than that has passed since the last one.
  bool TakeReportTurn(uint64_t now);

  void CountRefusal(RefusalCause cause) {
    if (stats_) stats_->CountRefusal(cause);
  }

  // In-use client connections by address (their Client.Ip), kept by the
  // listener as it admits, re-addresses and closes them, so that the
  // per-address limit costs the same at any table size.
  int ConnectionsFrom(const std::string& ip) const;
  void AddConnection(const std::string& ip) { ++connectionsByAddress_[ip]; }
  void RemoveConnection(const std::string& ip);

 private:
  bool antiDosEnabled_;
  void SetAntiDosMode(bool on);

  bool antiDosMode_ = false;
  uint64_t antiDosEnd_;
  uint64_t lastReport_;
  uint64_t lastTick_;
  ServiceStats* stats_;
  std::unordered_set<std::string> blocked_;
  std::unordered_map<std::string, int> connectionsByAddress_;
};

}  // namespace korvex
