// Event handlers of the three channels and the two transport-level client handlers.
#include "net/dispatch.h"

#include <fmt/format.h>

#include <exception>

#include "net/socket_error.h"

namespace korvex {
namespace {

// Runs body; an exception is reported under `name` and the work is dropped.
template <typename Body>
void Guarded(EventLog& log, const char* name, Body&& body) {
  // Both catch arms report under `name` with code 0. The exception's own text is not passed on,
  // and the failed event is not retried.
  try {
    body();
  } catch (const std::exception&) {
    log.ReportError(name, 0);
  } catch (...) {
    log.ReportError(name, 0);
  }
}

}  // namespace

// ClientConnect adds an inner guard, so a failure in InitSession is reported as "ClientConnect"
// rather than "ServerExMessage".
void EventDispatcher::Handle(const TransportEvent& event) {
  switch (event.channel) {
    case EventChannel::Client:
      Guarded(ctx_.log, "ServerExMessage", [&] { ClientEvent(event.code, event.param); });
      break;
    case EventChannel::Server:
      Guarded(ctx_.log, "ServerMessage", [&] { ServerEvent(event.code, event.param); });
      break;
    case EventChannel::Thread:
      Guarded(ctx_.log, "ThreadMessage", [&] { ThreadEvent(event.code, event.param); });
      break;
  }
}

void EventDispatcher::ClientEvent(int code, int param) {
  namespace ec = event_code;
  // Only these codes carry a client slot index in `param`, and an index the client table does not
  // accept drops the event silently. kReady ignores `param`, kBindError carries an error code and
  // kAntiDosOn a flag.
  const bool slotEvent = code == ec::kConnect || code == ec::kDisconnect || code == ec::kPacket ||
                         code == ec::kRefusedTooMany || code == ec::kRefusedBlocked || code == ec::kReplyOverdue;
  if (slotEvent && !ctx_.tables.IsClientSlot(param)) return;
  switch (code) {
    case ec::kConnect:
      ClientConnect(param);
      break;
    case ec::kDisconnect:
      ClientDisconnect(param);
      break;
    case ec::kPacket:
      handlers_->ClientPacket(param);
      break;
    case ec::kReplyOverdue:
      handlers_->ReplyOverdue(param);
      break;
    case ec::kRefusedTooMany:
      // The address is read from the refused connection's entry, which still holds the Ip that
      // admission tested.
      ctx_.log.WriteLog(fmt::format("Connection refused: too many sessions for address (IP={})",
                                    ctx_.tables.Clients[param].Client.Ip),
                        kLogNotice);
      break;
    case ec::kRefusedBlocked:
      ctx_.log.WriteLog(fmt::format("Connection refused: address is currently blacklisted (IP={})",
                                    ctx_.tables.Clients[param].Client.Ip),
                        kLogNotice);
      break;
    case ec::kReady:
      ctx_.log.WriteLog(fmt::format("ServerEx ready on port {}", ctx_.settings.ServerExPort), kLogNotice);
      handlers_->ListenersReady();
      break;
    case ec::kBindError:
      // `param` is the socket error code, turned into text here.
      ctx_.log.WriteLog("ServerEx: " + SocketErrorText(param), kLogError);
      break;
    case ec::kAntiDosOn:
      // Only the value 1 is logged; any other kAntiDosOn value is ignored.
      if (param == 1) ctx_.log.WriteLog("Attention! AntiDOS mode!", kLogError);
      break;
    default:
      break;
  }
}

void EventDispatcher::ServerEvent(int code, int param) {
  namespace ec = event_code;
  const bool slotEvent = code == ec::kConnect || code == ec::kDisconnect || code == ec::kPacket;
  if (slotEvent && !ctx_.tables.IsServerSlot(param)) return;
  switch (code) {
    case ec::kConnect:
      // Counters move only when stats were given. worldEntries rises on connect and falls on
      // disconnect, so it tracks the world links currently open.
      if (ctx_.stats) ctx_.stats->worldEntries.fetch_add(1, std::memory_order_relaxed);
      handlers_->ServerConnect(param);
      break;
    case ec::kDisconnect:
      if (ctx_.stats) ctx_.stats->worldEntries.fetch_sub(1, std::memory_order_relaxed);
      handlers_->ServerDisconnect(param);
      break;
    case ec::kPacket:
      handlers_->ServerPacket(param);
      break;
    // Unlike the client channel's kReady, this one does not call ListenersReady.
    case ec::kReady:
      ctx_.log.WriteLog(fmt::format("Server ready on port {}", ctx_.settings.ServerPort), kLogNotice);
      break;
    case ec::kBindError:
      ctx_.log.WriteLog("Server: " + SocketErrorText(param), kLogError);
      break;
    default:
      break;
  }
}

void EventDispatcher::ThreadEvent(int code, int param) {
  // The failure's code in `param` is passed on, where Guarded would pass 0.
  if (code == event_code::kThreadFailed) {
    ctx_.log.ReportError("ServerThread", param);
  } else if (code == event_code::kTimerTick) {
    handlers_->Timer();
  }
}

void EventDispatcher::ClientConnect(int slot) {
  ++ctx_.servedConnections;
  // The connect time is stamped before the handler runs, so InitSession already sees it.
  ctx_.tables.Clients[slot].Client.ConnectNs = MonotonicNs();
  if (ctx_.stats) {
    ServiceStats::Add(ctx_.stats->connectionsServed);
    ctx_.stats->clientEntries.fetch_add(1, std::memory_order_relaxed);
  }
  // The status line changes before InitSession, so the new count shows even when the handler
  // throws.
  ctx_.view.SetStatus(StatusPanel::Served, fmt::format("Served: {}", ctx_.servedConnections));
  Guarded(ctx_.log, "ClientConnect", [&] { handlers_->InitSession(slot); });
}

void EventDispatcher::ClientDisconnect(int slot) {
  if (ctx_.stats) ctx_.stats->clientEntries.fetch_sub(1, std::memory_order_relaxed);
  // Outside debug mode only the counter moves.
  if (!ctx_.settings.DebugMode.load()) return;
  // The elapsed time comes from ConnectTick and the clock's tick. Example: with ConnectTick 5000
  // and TickMs 7350, the log shows "Client.Tick: 2350".
  const uint64_t elapsed = ctx_.clock.TickMs() - ctx_.tables.Clients[slot].Client.ConnectTick;
  ctx_.log.WriteLog(fmt::format("Client.Tick: {}", elapsed), kLogDiag);
}

}  // namespace korvex
