// Default protocol handlers of the transport.
#include "net/basic_handlers.h"

#include "base/date_time.h"

namespace korvex {

void BasicTransportHandlers::InitSession(int slot) {
  // The closure captures the slot index, so the Init frame is sent to that entry by index.
  const ClientFrameSend send = [this, slot](const Bytes& frame) { sender_.SendFrameToClient(slot, frame); };
  envelope_.SendInit(tables_.Clients[slot].Client, send, clock_.TickMs());
}

// startTick_ is a reference read at each tick, so the uptime follows the value it refers to.
void BasicTransportHandlers::Timer() { view_.SetStatus(StatusPanel::Uptime, UptimeText(clock_.TickMs() - startTick_)); }

}  // namespace korvex
