// One client's dialogues with the daemon, timed step by step into a tally.
#pragma once

#include <string>

#include "load_options.h"
#include "load_stats.h"
#include "tools/client/login_client.h"

namespace korvex::load {

class LoadClient {
 public:
  LoadClient(const LoadOptions& options, int index);

  // Init, handshake, login, server list, play. `wrongPassword` asks for a
  // refused login, which then counts as refused-as-asked.
  void RunFull(PhaseTally& tally, bool wrongPassword) const;
  // Init and the handshake only.
  void RunHandshake(PhaseTally& tally) const;

 private:
  const LoadOptions& options_;
  client::LoginOptions loginOptions_;
  std::string account_;
};

}  // namespace korvex::load
