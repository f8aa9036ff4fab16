// The daemon's transport bundle.
#include "net/transport.h"

namespace korvex {

Transport::Transport(TransportDeps context)
    : ctx_(context),
      sender_(context.slots, context.log, FrameSender::kClientSendWaitMs, context.stats),
      envelope_(context.keys, context.settings, context.log, context.random, context.dump),
      basicHandlers_(context.slots, envelope_, sender_, context.view, context.clock, context.startTick),
      dispatcher_(DispatchDeps{context.slots, context.settings, context.log, context.view, context.clock,
                               context.servedConnections, context.stats},
                  basicHandlers_),
      sink_(context.loop, dispatcher_) {}

Transport::~Transport() { StopListener(); }

void Transport::StartListener(const AddressBlacklist& blacklist, std::string bindAddress) {
  if (listener_) return;
  listener_ = std::make_unique<Listener>(ctx_.slots, ctx_.settings, blacklist, ctx_.clock, sink_,
                                         std::move(bindAddress), ctx_.stats);
  listener_->StartInCallerLoop();
  ctx_.loop.SetPollSource(listener_.get());
}

void Transport::StopListener() {
  if (!listener_) return;
  ctx_.loop.SetPollSource(nullptr);
  ctx_.loop.Shutdown();
  listener_->Stop();
}

}  // namespace korvex
