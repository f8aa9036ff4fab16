// Client admission.
#include "net/admission.h"

#include "base/mask.h"

namespace korvex {

// Checks run in a fixed order and the first failing one decides, counting its cause in `state`.
// Example: with MaxConnectionsPerIP 3, an address already holding 3 connections is refused under
// kPerAddress; in anti-DOS mode, one holding 1 is refused under kAntiDos.
AdmissionOutcome DecideAdmission(SlotTables& tables, int slot, const TSettings& settings,
                                 const AddressBlacklist& blacklist, ListenerState& state, uint64_t now) {
  TClientSlot& entry = tables.Clients[slot];
  if (!settings.ServerEnabled.load()) {
    state.CountRefusal(RefusalCause::kServiceOff);
    return AdmissionOutcome::kRefuse;
  }
  const std::string& ip = entry.Client.Ip;
  // Both flags are set before the proxy return. A proxy connection starts with AddressKnown false,
  // which lets the framing code take the proxy's address frame later.
  entry.ViaProxy = MatchesMaskList(ip, settings.Proxy);
  entry.AddressKnown = !entry.ViaProxy;
  // A trusted proxy speaks for many players: it skips the address tests.
  if (entry.ViaProxy) return AdmissionOutcome::kAdmit;

  if (state.IsBlocked(ip)) {
    state.CountRefusal(RefusalCause::kAntiDos);
    return AdmissionOutcome::kRefuse;
  }
  // A black-listed address is refused either way; only a granted report turn at `now` turns the
  // refusal into a reported one.
  if (blacklist.Matches(ip)) {
    state.CountRefusal(RefusalCause::kBlockList);
    return state.TakeReportTurn(now) ? AdmissionOutcome::kRefuseBlacklisted : AdmissionOutcome::kRefuse;
  }
  const int count = state.ConnectionsFrom(ip);
  if (settings.MaxConnectionsPerIP <= count || (state.AntiDosMode() && count > 0)) {
    state.CountRefusal(settings.MaxConnectionsPerIP <= count ? RefusalCause::kPerAddress : RefusalCause::kAntiDos);
    // During a flood the spacing still advances, but nothing is reported.
    const bool mode = state.AntiDosMode();
    return state.TakeReportTurn(now) && !mode ? AdmissionOutcome::kRefuseTooMany : AdmissionOutcome::kRefuse;
  }
  return AdmissionOutcome::kAdmit;
}

// Buffers and flags are cleared because the entry may have held an earlier connection. ViaProxy
// and AddressKnown are left as DecideAdmission set them. AwaitingFirst marks the coming frame as
// the connection's first.
void StartClientSlot(TClientSlot& slot, uint64_t now, uint64_t connectionId) {
  slot.Client.LoggedIn = false;
  slot.LastActivity = now;
  slot.ConnectionId = connectionId;
  slot.ReplyOwed = false;
  slot.CloseRequest = false;
  slot.Client.AwaitMore = false;
  slot.Client.RecvBuffer.clear();
  slot.Client.Packet.clear();
  slot.Output.clear();
  slot.OutputBlocked = false;
  slot.InUse = true;
  slot.AwaitingFirst = true;
}

}  // namespace korvex
