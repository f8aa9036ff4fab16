// Hands the listener's events to the dispatcher. The listener is served by
// the main loop on its own thread, so an event is handled on the spot; an
// exception that escapes a handler is reported like a task's.
#pragma once

#include "net/dispatch.h"
#include "net/events.h"
#include "net/main_loop.h"

namespace korvex {

class MainLoopEventSink final : public EventSink {
 public:
  MainLoopEventSink(MainLoop& loop, EventDispatcher& dispatcher) : loop_(loop), dispatcher_(dispatcher) {}

  void Deliver(const TransportEvent& event) override {
    loop_.RunGuarded([this, &event] { dispatcher_.Handle(event); });
  }

 private:
  MainLoop& loop_;
  EventDispatcher& dispatcher_;
};

}  // namespace korvex
