// The transport's own answers to protocol events, used until the client
// dialogue, the world-server link and the periodic tasks take them over: a new
// client gets its session and Init packet, the tick refreshes the uptime panel.
#pragma once

#include <cstdint>

#include "net/dispatch.h"
#include "net/frame_send.h"
#include "session/client_envelope.h"

namespace korvex {

class BasicTransportHandlers final : public TransportHandlers {
 public:
  BasicTransportHandlers(SlotTables& tables, const ClientEnvelope& envelope, FrameSender& sender, OperatorView& view,
                         const Clock& clock, const uint64_t& startTick)
      : tables_(tables), envelope_(envelope), sender_(sender), view_(view), clock_(clock), startTick_(startTick) {}

  void InitSession(int slot) override;
  void ClientPacket(int) override {}
  void ServerConnect(int) override {}
  void ServerDisconnect(int) override {}
  void ServerPacket(int) override {}
  void Timer() override;

 private:
  SlotTables& tables_;
  const ClientEnvelope& envelope_;
  FrameSender& sender_;
  OperatorView& view_;
  const Clock& clock_;
  const uint64_t& startTick_;
};

}  // namespace korvex
