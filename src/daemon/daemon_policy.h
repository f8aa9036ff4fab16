// The guard packet over the daemon's own pieces, for the client packet handler.
#pragma once

#include "base/bytes.h"

namespace korvex {

struct Daemon;

// Verifies a guard packet of client slot `slot` into its session and returns
// the inner packet to handle in its place.
Bytes GuardViewPacket(Daemon& d, int slot, const Bytes& packet);

}  // namespace korvex
