// Event handlers of the daemon.
#include "shell/daemon_handlers.h"

#include "shell/daemon.h"

namespace korvex {

// Binds basic_ to the daemon's slots, transport, view and clock, so d must have built them first.
DaemonHandlers::DaemonHandlers(Daemon& d)
    : d_(d), basic_(d.slots, d.transport.Envelope(), d.transport.Sender(), d.view, d.clock, d.startTick) {}

void DaemonHandlers::ClientPacket(int slot) { d_.clientLogin.ClientPacket(slot); }

void DaemonHandlers::Timer() { RunTimer(d_); }

}  // namespace korvex
