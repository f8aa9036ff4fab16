// The registry's send path ends in the transport's world-server frame send.
#pragma once

#include "net/frame_send.h"
#include "world/link.h"

namespace korvex {

class TransportFrameSender final : public ServerFrameSender {
 public:
  explicit TransportFrameSender(FrameSender& frames) : frames_(frames) {}
  void SendServerFrame(int slot, const Bytes& payload) override { frames_.SendToServer(slot, payload); }

 private:
  FrameSender& frames_;
};

}  // namespace korvex
