// The simulator's connect, serve and reconnect loop.
#include "tools/world_sim/world_sim_runner.h"

#include <chrono>
#include <ostream>
#include <thread>

namespace korvex {
namespace {

// Waits in slices so that a stop is seen within a fraction of a second.
void Pause(int ms, const std::atomic<bool>& stop) {
  // The wait runs in 100 ms slices, so it can overrun by up to one slice: 250 ms gives 3 slices,
  // 300 ms.
  for (int waited = 0; waited < ms && !stop; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

const char* DialectName(WorldDialect dialect) { return dialect == WorldDialect::Zarn ? "emulator" : "native"; }

// One link, from its connect until the daemon closes it or a stop.
void Serve(WorldSimConnection& link, const std::atomic<bool>& stop, std::ostream& out) {
  // reported counts the play requests already printed. greeted and authorised make each
  // announcement once per link.
  size_t reported = 0;
  bool greeted = false;
  bool authorised = false;
  while (!stop && !link.PeerClosed()) {
    // The pump returns early on a new play request or a stop. Otherwise it returns after 200 ms,
    // so stop and closure are rechecked at least that often.
    link.PumpUntil([&](const WorldSimProtocol& p) { return stop || p.PlayRequests().size() > reported; }, 200);
    const WorldSimProtocol& p = link.Protocol();
    if (p.Greeted() && !greeted) {
      greeted = true;
      out << "the daemon greeted the world server" << std::endl;
    }
    if (p.Authorised() && !authorised) {
      authorised = true;
      out << "the daemon accepted the world as id " << int{p.AssignedId()} << std::endl;
    }
    // Each play request not yet printed is printed, in the order it arrived.
    for (; reported < p.PlayRequests().size(); ++reported) {
      const SimPlayRequest& request = p.PlayRequests()[reported];
      out << "play request for account " << request.account << " (uid " << request.uid
          << "): " << (request.playKey != 0 ? "granted" : "refused") << std::endl;
    }
    // A refusal ends this link. RunWorldSim then pauses and reconnects unless stopped.
    if (p.Refused()) {
      out << "the daemon refused the world" << std::endl;
      return;
    }
  }
}

}  // namespace

// Each attempt builds a new connection with fresh protocol state. run.retryMs is both the connect
// timeout and the pause between tries.
void RunWorldSim(const WorldSimRun& run, RandomSource& random, const std::atomic<bool>& stop, std::ostream& out) {
  const std::string where = run.host + ":" + std::to_string(run.port);
  bool waitingSaid = false;
  while (!stop) {
    WorldSimConnection link(run.world, random);
    if (!link.Connect(run.host, run.port, run.retryMs)) {
      // The waiting notice is printed once per outage and shown again only after a successful
      // connection.
      if (!waitingSaid) out << "waiting for the daemon's world-server port at " << where << std::endl;
      waitingSaid = true;
      Pause(run.retryMs, stop);
      continue;
    }
    waitingSaid = false;
    out << "connected to " << where << " as a " << DialectName(run.world.dialect) << " world server" << std::endl;
    Serve(link, stop, out);
    // A link that was closed or refused without a stop leads to a pause and then a new connection.
    if (!stop) {
      out << "the daemon closed the link; connecting again" << std::endl;
      Pause(run.retryMs, stop);
    }
  }
}

}  // namespace korvex
