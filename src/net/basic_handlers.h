// The transport's own answers to protocol events, used until the client
// dialogue, the world-server link and the periodic tasks take them over: a new
// client gets a fresh session, the tick refreshes the uptime panel.
#pragma once

#include <cstdint>
#include <string>

#include "net/dispatch.h"
#include "shell/random.h"

namespace korvex {

// "Uptime: D d HH h MM m " of the milliseconds since start-up.
std::string UptimeText(uint32_t elapsedMs);

class BasicTransportHandlers final : public TransportHandlers {
 public:
  BasicTransportHandlers(TSlotTables& tables, OperatorView& view, RandomSource& random, const Clock& clock,
                         const uint32_t& startTick)
      : tables_(tables), view_(view), random_(random), clock_(clock), startTick_(startTick) {}

  void InitSession(int slot) override;
  void ClientPacket(int) override {}
  void ServerConnect(int) override {}
  void ServerDisconnect(int) override {}
  void ServerPacket(int) override {}
  void Timer() override;

 private:
  TSlotTables& tables_;
  OperatorView& view_;
  RandomSource& random_;
  const Clock& clock_;
  const uint32_t& startTick_;
};

}  // namespace korvex
