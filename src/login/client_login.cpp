// Wiring of the client login pieces.
#include "login/client_login.h"

#include "login/guard_hook.h"

namespace korvex {

// Members are built in declaration order, so replies_ exists before grant_ and dialogue_ take
// references to it. The lambdas that name checks_ or dialogue_ only run later, once all four
// members exist. The sender and database are captured by reference, so they must outlive this
// object.
ClientLogin::ClientLogin(ClientLoginDeps c)
    : replies_(
          c.slots, c.envelope, c.clock,
          [&sender = c.sender](int slot, const Bytes& frame) { sender.SendFrameToClient(slot, frame); },
          [&db = c.db](uint64_t connection) { return db.Owns(connection); }, c.stats,
          [&db = c.db](uint64_t connection) { return db.TakeOwnerFailure(connection); }),
      grant_(c.slots, replies_, c.settings, c.db, c.authKeys, c.log, c.stats),
      dialogue_(ClientDialogueDeps{c.slots, c.settings, c.log, c.envelope, c.keys, replies_, c.worlds, c.authKeys,
                                   grant_, c.random, c.caption,
                                   [this](int slot, Bytes block) { return checks_.Start(slot, std::move(block)); },
                                   [&keys = c.keys, &settings = c.settings, &log = c.log, stats = c.stats](
                                       TClient& client, const Bytes& packet) {
                                     // Keys, settings, log and stats are bound here, so the
                                     // envelope can view a guard packet with only the client and
                                     // the packet.
                                     return ViewGuardPacket(client, packet, keys, settings, log, stats);
                                   },
                                   c.stats}),
      checks_(std::move(c.checks), [this](int slot, int result) { dialogue_.LoginChecked(slot, result); }) {
  // When a slot's held replies meet a failed write, the play grant decides whether to withdraw
  // them; a false answer lets them go out.
  replies_.SetOnFailedWrites([this](int slot) { return grant_.RecordFailed(slot); });
  // Each time the database reports its writes done, the held replies of connections with nothing
  // left pending are sent.
  c.db.SetWritesDoneListener([this] { replies_.Release(); });
}

}  // namespace korvex
