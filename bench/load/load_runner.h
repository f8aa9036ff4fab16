// Runs one phase of the load: N client threads, each running dialogues one
// after the other until the phase's count is used up or its time is over.
// Each client connects from its own loopback address and logs in as its own
// account, as distinct players would.
#pragma once

#include <chrono>

#include "load_options.h"
#include "load_stats.h"

namespace korvex::load {

enum class DialogueKind {
  Full,           // Init, handshake, login, server list, play
  HandshakeOnly,  // Init and the handshake: the transport's share of a login
};

struct PhaseLimit {
  int count = 0;       // dialogues; 0 = until the time is over
  double seconds = 0;  // always bounds the phase
};

struct PhaseResult {
  PhaseTally tally;
  std::chrono::steady_clock::time_point start;  // the origin of the tally's times
  double wallSeconds = 0;
};

PhaseResult RunPhase(const LoadOptions& options, DialogueKind kind, PhaseLimit limit);

// Clients [0, handshakeClients) run handshake-only dialogues and the others
// full ones, side by side for `seconds`; each kind's result on its own.
struct MixedResult {
  PhaseResult handshake;
  PhaseResult full;
};
MixedResult RunMixedPhase(const LoadOptions& options, int handshakeClients, double seconds);

// True when dialogue `ticket` is one of the wrong-password logins: spread
// evenly so that any prefix of the run holds its share.
bool WrongPasswordTicket(uint64_t ticket, double share);

}  // namespace korvex::load
