// The simulated world server as a program of its own (korvex-world-sim):
// connected to a daemon's world-server port, answering it until told to
// stop, and connecting again whenever the daemon is not there or closes the
// link. `make run` starts one beside the daemon so that a first login can
// be granted play.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>

#include "tools/world_sim/world_sim.h"

namespace korvex {

struct WorldSimRun {
  std::string host = "127.0.0.1";
  int port = 2104;
  WorldSimOptions world;
  int retryMs = 1000;  // between attempts to reach the daemon
};

// Serves until `stop` is set; says on `out` what happens to the link and to
// each play request. Returns once stopped.
void RunWorldSim(const WorldSimRun& run, RandomSource& random, const std::atomic<bool>& stop, std::ostream& out);

}  // namespace korvex
