// Event handlers of the daemon.
#include "daemon/daemon_handlers.h"

#include "daemon/daemon.h"
#include "daemon/service_notify.h"

namespace korvex {

// Takes the transport's envelope and sender, so in Daemon the transport must be declared before
// the handlers, as it is.
DaemonHandlers::DaemonHandlers(Daemon& d)
    : d_(d), basic_(d.slots, d.transport.Envelope(), d.transport.Sender(), d.view, d.clock, d.startTick) {}

void DaemonHandlers::InitSession(int slot) {
  // Cleared before the basic handler sets up the slot, so held replies from the last connection
  // cannot reach the new one.
  d_.clientLogin.Replies().Forget(slot);  // replies still held for the slot's last connection
  basic_.InitSession(slot);
}

void DaemonHandlers::ClientPacket(int slot) { d_.clientLogin.ClientPacket(slot); }

void DaemonHandlers::ReplyOverdue(int slot) { d_.clientLogin.ReplyOverdue(slot); }

void DaemonHandlers::Timer() {
  RunTimer(d_);
  // The watchdog is notified after the periodic tasks have run on this tick.
  NotifyTick(d_);
}

void DaemonHandlers::ListenersReady() { NotifyReady(d_); }

void DaemonHandlers::ServerConnect(int slot) { d_.world.ServerConnect(slot); }
void DaemonHandlers::ServerDisconnect(int slot) { d_.world.ServerDisconnect(slot); }
void DaemonHandlers::ServerPacket(int slot) { d_.world.ServerPacket(slot); }

}  // namespace korvex
