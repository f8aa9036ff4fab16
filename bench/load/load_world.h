// The emulator-dialect world server the load runs with: it registers its
// world so that play requests reach PlayOk, then answers the daemon from a
// thread of its own until the run ends.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "base/random.h"
#include "load_options.h"
#include "tools/world_sim/world_sim.h"

namespace korvex::load {

class LoadWorld {
 public:
  explicit LoadWorld(const LoadOptions& options);
  ~LoadWorld();
  LoadWorld(const LoadWorld&) = delete;
  LoadWorld& operator=(const LoadWorld&) = delete;

  // Connects and waits until the daemon accepts the world; empty on success,
  // else what went wrong. Then keeps answering in the background.
  std::string Start();
  // False once the daemon has closed the world's connection.
  bool Linked() const { return !closed_; }

 private:
  const LoadOptions& options_;
  CsprngRandom random_;
  WorldSimConnection connection_;
  std::thread pump_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace korvex::load
