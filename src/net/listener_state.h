// The listener thread's own state: the idle limits of client connections, the
// anti-DOS mode with its block list, the spacing of refusal reports and the
// tick schedule. All times are millisecond tick counts compared across the wrap.
// Owned by the listener thread alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// Milliseconds from `since` to `now` on the wrapping tick counter.
inline uint32_t ElapsedMs(uint32_t now, uint32_t since) { return now - since; }

// Whether an in-use client connection has outstayed its idle limit (strictly more).
bool IdleExpired(const TClientSlot& slot, uint32_t now, const IdleLimits& limits);

class ListenerState {
 public:
  // `stats`, when given, counts refusals and follows the anti-DOS mode.
  ListenerState(bool antiDosEnabled, uint32_t now, ServiceStats* stats = nullptr)
      : antiDosEnabled_(antiDosEnabled), antiDosEnd_(now), lastReport_(now), lastTick_(now), stats_(stats) {}

  bool AntiDosEnabled() const { return antiDosEnabled_; }
  bool AntiDosMode() const { return antiDosMode_; }
  const IdleLimits& Limits() const { return antiDosMode_ ? kAntiDosLimits : kNormalLimits; }

  // The table was full when a client was to be admitted. True when the mode
  // switched on just now (the caller reports it).
  bool OnTableFull(uint32_t now);

  // True when a tick is due (more than 10 s since the last); then records it
  // and ends an anti-DOS mode whose time is over.
  bool TickDue(uint32_t now);

  bool IsBlocked(std::string_view ip) const { return blocked_.contains(std::string(ip)); }
  // True when the address was not yet on the block list.
  bool Block(std::string_view ip) { return blocked_.insert(std::string(ip)).second; }

  // Refusal reports are spaced by the quiet limit. True (and the spacing
  // restarts) when more than that has passed since the last one.
  bool TakeReportTurn(uint32_t now);

  void CountRefusal(RefusalCause cause) {
    if (stats_) stats_->CountRefusal(cause);
  }

 private:
  bool antiDosEnabled_;
  void SetAntiDosMode(bool on);

  bool antiDosMode_ = false;
  uint32_t antiDosEnd_;
  uint32_t lastReport_;
  uint32_t lastTick_;
  ServiceStats* stats_;
  std::unordered_set<std::string> blocked_;
};

}  // namespace korvex
