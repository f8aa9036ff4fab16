// The transport as the daemon holds it: frame sends, event dispatch with its
// protocol handlers, the hand-over to the main loop and the listener thread.
// Created with the daemon, main thread only (the listener runs on its own thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/address_blacklist.h"
#include "net/basic_handlers.h"
#include "net/dispatch.h"
#include "net/frame_send.h"
#include "net/listener.h"
#include "net/main_loop.h"
#include "net/main_loop_sink.h"
#include "session/client_envelope.h"
#include "session/session_keys.h"
#include "session/slots.h"

namespace korvex {

struct TransportDeps {
  SlotTables& slots;
  MainLoop& loop;
  const TSettings& settings;
  EventLog& log;
  OperatorView& view;
  const Clock& clock;
  RandomSource& random;
  const SessionKeys& keys;
  uint32_t& servedConnections;
  const uint64_t& startTick;
  PacketDump dump = {};           // the debug view's packet dump, when there is one
  ServiceStats* stats = nullptr;  // counted when given
};

class Transport {
 public:
  explicit Transport(TransportDeps context);
  // Releases the listener from any hand-over and waits for it to end.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  FrameSender& Sender() { return sender_; }
  const ClientEnvelope& Envelope() const { return envelope_; }
  EventDispatcher& Dispatcher() { return dispatcher_; }
  // The client dialogue, the world link and the periodic tasks answer the
  // events once they hand in their handlers; until then the basic ones do.
  void SetHandlers(TransportHandlers& handlers) { dispatcher_.SetHandlers(handlers); }

  // The last start-up step. `blacklist` must outlive the listener.
  void StartListener(const AddressBlacklist& blacklist, std::string bindAddress = "0.0.0.0");
  // At exit: shuts the main loop down (dropping pending events) and joins the listener.
  void StopListener();
  const Listener* ListenerThread() const { return listener_.get(); }

 private:
  TransportDeps ctx_;
  FrameSender sender_;
  ClientEnvelope envelope_;
  BasicTransportHandlers basicHandlers_;
  EventDispatcher dispatcher_;
  MainLoopEventSink sink_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace korvex
