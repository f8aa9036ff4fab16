// What the service manager hears from the daemon: READY=1 once both ports
// listen, the status panels and WATCHDOG=1 on every timer tick (so a main
// thread that stops turning gets the service restarted), STOPPING=1 at the
// confirmed close. Main thread only.
#pragma once

#include <string>

namespace korvex {

struct Daemon;
class OperatorView;

void NotifyReady(Daemon& d);
void NotifyTick(Daemon& d);
void NotifyStopping(Daemon& d);
// The status line alone, when the role changes.
void NotifyStatus(Daemon& d);

// The five status panels that carry text, joined by ", ".
std::string StatusPanelsLine(const OperatorView& view);

}  // namespace korvex
