// The daemon's transport bundle.
#include "net/transport.h"

#include <fmt/format.h>

#include "platform/open_files.h"

namespace korvex {
namespace {

// Descriptors beside the connections: the listening sockets, the loop's own,
// the database, the log files, the control socket and the metrics endpoint.
constexpr uint64_t kOtherOpenFiles = 128;

// Each connection the tables hold is an open file; start-up says when the
// system will not allow as many.
void MakeRoomForConnections(const SlotTables& slots, EventLog& log) {
  const uint64_t clients = static_cast<uint64_t>(slots.ClientEntries());
  const uint64_t servers = static_cast<uint64_t>(slots.ServerEntries());
  const uint64_t wanted = clients + servers + kOtherOpenFiles;
  const OpenFilesLimit limit = RaiseOpenFilesLimit(wanted);
  if (limit.now >= wanted) {
    if (limit.now > limit.before) {
      log.WriteLog(fmt::format("Open files: limit raised from {} to {} for {} client and {} world-server connections",
                               limit.before, limit.now, clients, servers),
                   kLogDiag);
    }
    return;
  }
  log.WriteLog(fmt::format("Open files: the limit is {} (the system allows at most {}), below the {} that {} client "
                           "and {} world-server connections need; connections beyond it wait until others close "
                           "(raise LimitNOFILE, or lower [adv] MaxClients)",
                           limit.now, limit.hard, wanted, clients, servers),
               kLogError);
}

}  // namespace

Transport::Transport(TransportDeps context)
    : ctx_(context),
      sender_(context.slots, context.log, context.stats),
      envelope_(context.keys, context.settings, context.log, context.random, context.dump),
      basicHandlers_(context.slots, envelope_, sender_, context.view, context.clock, context.startTick),
      dispatcher_(DispatchDeps{context.slots, context.settings, context.log, context.view, context.clock,
                               context.servedConnections, context.stats},
                  basicHandlers_),
      sink_(context.loop, dispatcher_) {
  // Work is meant to guard itself; what escapes, and a wait that fails, is logged.
  EventLog& log = context.log;
  context.loop.SetTaskErrorHandler([&log](const std::string& text) { log.WriteLog("Main loop: " + text, kLogError); });
}

Transport::~Transport() { StopListener(); }

void Transport::StartListener(const AddressBlacklist& blacklist, std::string bindAddress) {
  if (listener_) return;
  ctx_.slots.Resize(ctx_.settings.MaxClients, ctx_.settings.MaxWorldServers);
  MakeRoomForConnections(ctx_.slots, ctx_.log);
  if (ctx_.stats) {
    ctx_.stats->clientCapacity.store(ctx_.slots.ClientEntries(), std::memory_order_relaxed);
    ctx_.stats->worldCapacity.store(ctx_.slots.ServerEntries(), std::memory_order_relaxed);
  }
  listener_ = std::make_unique<Listener>(ctx_.slots, ctx_.settings, blacklist, ctx_.clock, sink_,
                                         std::move(bindAddress), ctx_.stats);
  if (previous_) listener_->ContinueIdsOf(*previous_);
  previous_.reset();
  listener_->StartInCallerLoop();
  ctx_.loop.SetPollSource(listener_.get());
  ctx_.loop.Wake();  // the next turn opens the ports, whatever the loop waits on now
}

void Transport::StopServing() {
  if (!listener_) return;
  listener_->CloseAll();
  ctx_.loop.SetPollSource(nullptr);
  previous_ = std::move(listener_);
}

void Transport::CloseClientPort() {
  if (listener_) listener_->CloseClientPort();
}

void Transport::StopListener() {
  // A daemon that does not serve (a standby) has no listener, and its loop still shuts.
  ctx_.loop.SetPollSource(nullptr);
  ctx_.loop.Shutdown();
  if (listener_) listener_->Stop();
}

}  // namespace korvex
