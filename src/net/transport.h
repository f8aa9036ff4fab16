// The transport as the daemon holds it: frame sends, event dispatch with its
// protocol handlers, and the listener, served by the main loop on the main
// thread. Created with the daemon, main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/address_blacklist.h"
#include "net/basic_handlers.h"
#include "net/dispatch.h"
#include "net/frame_send.h"
#include "net/listener.h"
#include "net/main_loop.h"
#include "net/main_loop_sink.h"
#include "platform/open_files.h"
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
  // Takes the listener out of the loop and closes its sockets.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  FrameSender& Sender() { return sender_; }
  const ClientEnvelope& Envelope() const { return envelope_; }
  EventDispatcher& Dispatcher() { return dispatcher_; }
  // The client dialogue, the world link and the periodic tasks answer the
  // events once they hand in their handlers; until then the basic ones do.
  void SetHandlers(TransportHandlers& handlers) { dispatcher_.SetHandlers(handlers); }

  // The table sizes the open files leave room for ([adv] MaxClients and
  // MaxWorldServers, or fewer); without it the settings' sizes hold.
  void SetConnectionRoom(const ConnectionRoom& room) { room_ = room; }
  // The last start-up step: sizes the slot tables, and has the main loop
  // serve the listener from its next turn, which opens the ports. `blacklist`
  // must outlive the listener. Once stopped serving, the same opens the ports again.
  void StartListener(const AddressBlacklist& blacklist, std::string bindAddress = "0.0.0.0");
  // Serving ends: every connection closes (its disconnect handled as ever),
  // both ports close and the listener leaves the loop, which goes on. Not
  // from inside one of the listener's events.
  void StopServing();
  // New clients find the port closed; those connected finish their dialogues.
  void CloseClientPort();
  // The listener is in the loop and has not failed or ended.
  bool Serving() const { return listener_ && listener_->Running(); }
  int ClientsConnected() const { return listener_ ? listener_->ClientsConnected() : 0; }
  // At exit: takes the listener out of the loop and shuts the loop down
  // (dropping pending work). Call it while the loop does not run.
  void StopListener();
  const Listener* ListenerInUse() const { return listener_.get(); }

 private:
  TransportDeps ctx_;
  FrameSender sender_;
  ClientEnvelope envelope_;
  BasicTransportHandlers basicHandlers_;
  EventDispatcher dispatcher_;
  MainLoopEventSink sink_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<Listener> previous_;  // the last one stopped: the next continues its ids
  std::optional<ConnectionRoom> room_;
};

}  // namespace korvex
