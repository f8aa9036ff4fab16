// Hands the listener's events to the main loop and waits for the dispatcher
// to have handled them there: the listener's side of the synchronous hand-over.
#pragma once

#include "net/dispatch.h"
#include "net/events.h"
#include "net/main_loop.h"

namespace korvex {

class MainLoopEventSink final : public EventSink {
 public:
  MainLoopEventSink(MainLoop& loop, EventDispatcher& dispatcher) : loop_(loop), dispatcher_(dispatcher) {}

  // Once the loop has shut down the event is dropped: the process is ending.
  void Deliver(const TransportEvent& event) override {
    loop_.Invoke([this, event] { dispatcher_.Handle(event); });
  }

 private:
  MainLoop& loop_;
  EventDispatcher& dispatcher_;
};

}  // namespace korvex
