// The two lists of worlds a client can get: the ServerList of the login
// dialogue (every world the session may see, up or down, with the address
// chosen for this client) and the plain StatusList (connected worlds only).
#pragma once

#include "base/bytes.h"
#include "session/session.h"
#include "world/registry.h"

namespace korvex {

class RandomSource;

// Whether the client's ServerList carries the entry: test worlds only for testers.
bool ShownInServerList(const TGameServer& entry, const TClient& client);

Bytes ServerListBody(const WorldRegistry& worlds, const TClient& client, RandomSource& random);
Bytes StatusListBody(const WorldRegistry& worlds);

}  // namespace korvex
