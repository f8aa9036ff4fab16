// The daemon's answers to the listener's events. The timer tick runs the
// periodic tasks; client and world-server events go to the transport's own
// handlers until the world link takes them over; client packets go to the
// login dialogue.
#pragma once

#include "net/basic_handlers.h"
#include "net/dispatch.h"

namespace korvex {

struct Daemon;

class DaemonHandlers final : public TransportHandlers {
 public:
  explicit DaemonHandlers(Daemon& d);

  void InitSession(int slot) override { basic_.InitSession(slot); }
  void ClientPacket(int slot) override;
  void ServerConnect(int slot) override { basic_.ServerConnect(slot); }
  void ServerDisconnect(int slot) override { basic_.ServerDisconnect(slot); }
  void ServerPacket(int slot) override { basic_.ServerPacket(slot); }
  void Timer() override;

 private:
  Daemon& d_;
  BasicTransportHandlers basic_;
};

}  // namespace korvex
