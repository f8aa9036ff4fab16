// The load run's emulator world: registration, then a background pump.
#include "load_world.h"

#include "base/settings.h"

namespace korvex::load {
namespace {

// An empty zarnInitialKey option falls back to the settings' default. The same host is used for
// both the external and the internal address.
WorldSimOptions ZarnOptions(const LoadOptions& o) {
  WorldSimOptions w;
  w.dialect = WorldDialect::Zarn;
  w.initialKey = o.zarnInitialKey.empty() ? TSettings{}.ZarnInitialKey : o.zarnInitialKey;
  w.auth.wantedId = static_cast<uint8_t>(o.worldId);
  w.auth.externalHost = o.host;
  w.auth.internalHost = o.host;
  return w;
}

}  // namespace

// random_ is declared before connection_, so it is already constructed when connection_ receives
// it.
LoadWorld::LoadWorld(const LoadOptions& options) : options_(options), connection_(ZarnOptions(options), random_) {}

// The pump's loop and its wait predicate both read stop_. Setting stop_ before the join lets the
// thread end after its current round.
LoadWorld::~LoadWorld() {
  stop_ = true;
  if (pump_.joinable()) pump_.join();
}

std::string LoadWorld::Start() {
  const std::string where = options_.host + ":" + std::to_string(options_.worldPort);
  if (!connection_.Connect(options_.host, options_.worldPort, options_.timeoutMs)) {
    return "cannot connect the world server to " + where;
  }
  // A false result means neither authorisation nor refusal arrived within the time-out.
  const bool accepted = connection_.PumpUntil([](const WorldSimProtocol& p) { return p.Authorised() || p.Refused(); },
                                              options_.timeoutMs);
  // The predicate also ends on a refusal, so Authorised() must be checked again after it returns.
  if (!accepted || !connection_.Protocol().Authorised()) {
    return connection_.Protocol().Refused() ? "the daemon refused world " + std::to_string(options_.worldId)
                                            : "the daemon did not accept the world server in time";
  }
  // The pump starts only after authorisation. It answers the daemon in 200 ms rounds, and if the
  // peer closes it sets closed_, which makes Linked() false, and ends.
  pump_ = std::thread([this] {
    while (!stop_) {
      connection_.PumpUntil([this](const WorldSimProtocol&) { return stop_.load(); }, 200);
      if (connection_.PeerClosed()) {
        closed_ = true;
        return;
      }
    }
  });
  return {};
}

}  // namespace korvex::load
