// Readiness, status, watchdog and stopping messages.
#include "daemon/service_notify.h"

#include "base/operator_view.h"
#include "daemon/daemon.h"
#include "platform/service_manager.h"

namespace korvex {

std::string StatusPanelsLine(const OperatorView& view) {
  std::string line;
  // Empty panels are skipped, so no separator is doubled: panels "A", "" and "B" give "A, B". The
  // joined text then passes through StatusLine.
  for (size_t i = 0; i < kStatusPanelCount; ++i) {
    const std::string& text = view.Status(static_cast<StatusPanel>(i));
    if (text.empty()) continue;
    if (!line.empty()) line += ", ";
    line += text;
  }
  return StatusLine(line);
}

// Each message is a set of newline-separated KEY=value assignments handed to the service manager.
void NotifyReady(Daemon& d) { d.serviceManager->Notify("READY=1\nSTATUS=" + StatusPanelsLine(d.view)); }

void NotifyTick(Daemon& d) { d.serviceManager->Notify("WATCHDOG=1\nSTATUS=" + StatusPanelsLine(d.view)); }

void NotifyStatus(Daemon& d) { d.serviceManager->Notify("STATUS=" + StatusPanelsLine(d.view)); }

// STOPPING=1 goes without a status line.
void NotifyStopping(Daemon& d) { d.serviceManager->Notify("STOPPING=1"); }

}  // namespace korvex
