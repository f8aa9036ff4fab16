// The main thread's side of the listener's events: one handler per channel,
// each guarded so that a failure is reported under the channel's name and the
// event dropped. Protocol work is passed on through TransportHandlers.
#pragma once

#include <cstdint>

#include "base/clock.h"
#include "base/log.h"
#include "base/operator_view.h"
#include "base/service_stats.h"
#include "base/settings.h"
#include "net/events.h"
#include "session/slots.h"

namespace korvex {

// What the protocol pieces do with the transport's events. Implementations
// guard themselves where they report under their own name; anything that
// escapes is reported under the channel's name.
class TransportHandlers {
 public:
  virtual ~TransportHandlers() = default;
  // Starts the session of a new client: ResetSession, then the Init packet.
  virtual void InitSession(int slot) = 0;
  virtual void ClientPacket(int slot) = 0;
  // The answer owed to a client waited past [adv] ReplyWait: the client must
  // be answered now. Its own idle limits run again from here, so a client
  // nobody answers is closed by them.
  virtual void ReplyOverdue(int /*slot*/) {}
  virtual void ServerConnect(int slot) = 0;
  virtual void ServerDisconnect(int slot) = 0;
  virtual void ServerPacket(int slot) = 0;
  // The listener's tick, about every 10 seconds.
  virtual void Timer() = 0;
  // Both ports listen (the client port is set up last).
  virtual void ListenersReady() {}
};

struct DispatchDeps {
  SlotTables& tables;
  const TSettings& settings;
  EventLog& log;
  OperatorView& view;
  const Clock& clock;
  uint32_t& servedConnections;
  ServiceStats* stats = nullptr;  // counted when given
};

class EventDispatcher {
 public:
  EventDispatcher(DispatchDeps context, TransportHandlers& handlers) : ctx_(context), handlers_(&handlers) {}

  // Later pieces take over the protocol work by handing in their handlers.
  void SetHandlers(TransportHandlers& handlers) { handlers_ = &handlers; }

  // Main thread, while the listener waits.
  void Handle(const TransportEvent& event);

 private:
  void ClientEvent(int code, int param);
  void ServerEvent(int code, int param);
  void ThreadEvent(int code, int param);
  void ClientConnect(int slot);
  void ClientDisconnect(int slot);

  DispatchDeps ctx_;
  TransportHandlers* handlers_;
};

}  // namespace korvex
