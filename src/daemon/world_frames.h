// Connects the world-server registry's sends to the transport's world-server
// frame send for as long as both live. Main thread only.
#pragma once

#include "net/frame_send.h"
#include "world/registry.h"

namespace korvex {

class WorldFrameLink final : public ServerFrameSender {
 public:
  WorldFrameLink(FrameSender& sender, WorldRegistry& registry) : sender_(sender), registry_(registry) {
    registry_.SetFrameSender(this);
  }
  ~WorldFrameLink() override { registry_.SetFrameSender(nullptr); }
  WorldFrameLink(const WorldFrameLink&) = delete;
  WorldFrameLink& operator=(const WorldFrameLink&) = delete;

  void SendServerFrame(int slot, const Bytes& payload) override { sender_.SendToServer(slot, payload); }
  bool LinkOpen(int slot) const override { return sender_.ServerLinkOpen(slot); }

 private:
  FrameSender& sender_;
  WorldRegistry& registry_;
};

}  // namespace korvex
