/*
 * Connects a simulated emulator-dialect world server from loopback to a daemon's world port, and
 * hands it back only once the daemon has authorised it.
 */
#include "emulated_world.h"

#include "base/settings.h"

namespace korvex::test {

std::unique_ptr<WorldSimConnection> ConnectEmulatedWorld(int worldPort, uint8_t worldId, RandomSource& random,
                                                         int waitMs) {
  WorldSimOptions options;
  options.dialect = WorldDialect::Zarn;
  options.initialKey = kDefaultZarnInitialKey;
  options.auth.wantedId = worldId;
  auto world = std::make_unique<WorldSimConnection>(options, random);
  if (!world->Connect("127.0.0.1", worldPort, waitMs, "127.0.0.1")) return nullptr;
  // The connect and the wait for authorisation are each passed the full waitMs.
  if (!world->PumpUntil([](const WorldSimProtocol& p) { return p.Authorised(); }, waitMs)) return nullptr;
  return world;
}

}  // namespace korvex::test
