// The world simulator as an emulator-dialect world server, connected from
// 127.0.0.1 to a running daemon and serving one world: the start of every
// end-to-end test that needs play keys confirmed.
#pragma once

#include <cstdint>
#include <memory>

#include "base/random.h"
#include "tools/world_sim/world_sim.h"

namespace korvex::test {

// Null when the daemon has not authorised it within `waitMs`.
std::unique_ptr<WorldSimConnection> ConnectEmulatedWorld(int worldPort, uint8_t worldId, RandomSource& random,
                                                         int waitMs);

}  // namespace korvex::test
