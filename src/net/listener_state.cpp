// Idle limits, anti-DOS mode and report spacing of the listener.
#include "net/listener_state.h"

#include <algorithm>

namespace korvex {

// The limit is quietMs unless the client awaits more, then firstPacketMs or nextPacketMs; with
// normal limits, awaiting its first packet and LastActivity 1000, it expires at 6001, not 6000.
bool IdleExpired(const TClientSlot& slot, uint64_t now, const IdleLimits& limits) {
  if (slot.ReplyOwed) return false;
  uint32_t limit = limits.quietMs;
  if (slot.Client.AwaitMore) limit = slot.AwaitingFirst ? limits.firstPacketMs : limits.nextPacketMs;
  return ElapsedMs(now, slot.LastActivity) > limit;
}

bool ReplyOverdue(const TClientSlot& slot, uint64_t now, uint64_t limitMs) {
  return slot.ReplyOwed && ElapsedMs(now, slot.ReplyOwedSince) > limitMs;
}

uint64_t ClientDueTime(const TClientSlot& slot, const IdleLimits& limits, const ClientWaits& waits) {
  uint64_t due = 0;
  if (slot.ReplyOwed) {
    due = slot.ReplyOwedSince + waits.replyWaitMs + 1;
  } else {
    uint32_t limit = limits.quietMs;
    if (slot.Client.AwaitMore) limit = slot.AwaitingFirst ? limits.firstPacketMs : limits.nextPacketMs;
    due = slot.LastActivity + limit + 1;
  }
  // Frames blocked at the socket can pull the look earlier than the idle or reply limit.
  if (slot.OutputBlocked) due = std::min(due, slot.OutputSince + waits.sendWaitMs + 1);
  return due;
}

int ListenerState::ConnectionsFrom(const std::string& ip) const {
  const auto found = connectionsByAddress_.find(ip);
  return found == connectionsByAddress_.end() ? 0 : found->second;
}

void ListenerState::RemoveConnection(const std::string& ip) {
  const auto found = connectionsByAddress_.find(ip);
  if (found == connectionsByAddress_.end()) return;
  // An address whose count reaches zero is erased, so the map holds only addresses with
  // connections; an unknown address is ignored.
  if (--found->second <= 0) connectionsByAddress_.erase(found);
}

bool ListenerState::OnTableFull(uint64_t now) {
  // While the mode is on, further full tables neither extend its end nor report again.
  if (!antiDosEnabled_ || antiDosMode_) return false;
  SetAntiDosMode(true);
  antiDosEnd_ = now + kAntiDosDurationMs;
  return true;
}

bool ListenerState::TickDue(uint64_t now) {
  if (ElapsedMs(now, lastTick_) <= kTickIntervalMs) return false;
  lastTick_ = now;
  // The mode's end is checked only here, so it may outlast antiDosEnd_ by up to a tick interval.
  if (antiDosMode_ && now > antiDosEnd_) SetAntiDosMode(false);
  return true;
}

void ListenerState::SetAntiDosMode(bool on) {
  antiDosMode_ = on;
  if (!stats_) return;
  stats_->antiDosMode.store(on, std::memory_order_relaxed);
  if (on) ServiceStats::Add(stats_->antiDosSwitches);
}

bool ListenerState::TakeReportTurn(uint64_t now) {
  // The spacing follows the current mode: 3000 ms normally, 1000 ms under anti-DOS.
  if (ElapsedMs(now, lastReport_) <= Limits().quietMs) return false;
  lastReport_ = now;
  return true;
}

}  // namespace korvex
