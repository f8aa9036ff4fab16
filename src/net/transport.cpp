// The daemon's transport bundle.
#include "net/transport.h"

namespace korvex {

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
  ctx_.slots.Resize(room_ ? room_->clients : ctx_.settings.MaxClients,
                    room_ ? room_->worlds : ctx_.settings.MaxWorldServers);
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
