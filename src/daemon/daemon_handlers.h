// The daemon's answers to the listener's events. The timer tick runs the
// periodic tasks, client packets go to the login dialogue and world-server
// events to the world link.
#pragma once

#include "net/basic_handlers.h"
#include "net/dispatch.h"

namespace korvex {

struct Daemon;

class DaemonHandlers final : public TransportHandlers {
 public:
  explicit DaemonHandlers(Daemon& d);

  void InitSession(int slot) override;
  void ClientPacket(int slot) override;
  void ReplyOverdue(int slot) override;
  void ServerConnect(int slot) override;
  void ServerDisconnect(int slot) override;
  void ServerPacket(int slot) override;
  void Timer() override;
  void ListenersReady() override;

 private:
  Daemon& d_;
  BasicTransportHandlers basic_;
};

}  // namespace korvex
