// What the world-server link needs from the daemon's client side: the play
// grant and the final answer to a client that waits for a native world.
#pragma once

#include <cstdint>

#include "world/world_link.h"

namespace korvex {

struct Daemon;

class DaemonClientPlay final : public ClientPlay {
 public:
  explicit DaemonClientPlay(Daemon& d) : d_(d) {}

  void ProcessPlayOk(int clientSlot, uint8_t worldId, int32_t playKey) override;
  void SendFinal(int clientSlot, const Bytes& payload) override;
  void WorldGone(uint8_t worldId) override;

 private:
  Daemon& d_;
};

}  // namespace korvex
