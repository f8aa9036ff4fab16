// Whether a freshly accepted client connection is admitted: the service
// switch, the trusted proxy, the anti-DOS block list, the Black IPs list and
// the per-address limit. Pure logic over the slot tables, tested without sockets.
#pragma once

#include <cstdint>

#include "base/settings.h"
#include "net/address_blacklist.h"
#include "net/listener_state.h"
#include "session/slots.h"

namespace korvex {

enum class AdmissionOutcome {
  kAdmit,
  kRefuse,             // close without an event
  kRefuseTooMany,      // close after reporting: too many sessions for the address
  kRefuseBlacklisted,  // close after reporting: address black-listed
};

// `slot` is the free entry the connection was accepted into, its Client.Ip
// already set. Sets the entry's ViaProxy and AddressKnown. The connections an
// address already holds are counted by `state` (ConnectionsFrom).
AdmissionOutcome DecideAdmission(SlotTables& tables, int slot, const TSettings& settings,
                                 const AddressBlacklist& blacklist, ListenerState& state, uint64_t now);

// Puts an admitted connection's entry into its starting state under its
// connection id and marks it in use.
void StartClientSlot(TClientSlot& slot, uint64_t now, uint64_t connectionId);

// Lowest free entry among 1..count-1, or 0 when all are in use.
template <typename Slots>
int LowestFreeSlot(const Slots& slots) {
  for (int i = 1; i < static_cast<int>(slots.size()); ++i) {
    if (!slots[i].InUse) return i;
  }
  return 0;
}

}  // namespace korvex
