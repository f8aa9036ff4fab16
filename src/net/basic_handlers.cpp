// Default protocol handlers of the transport.
#include "net/basic_handlers.h"

#include <fmt/format.h>

namespace korvex {

std::string UptimeText(uint32_t elapsedMs) {
  const uint32_t minutes = elapsedMs / 60000;
  return fmt::format("Uptime: {} d {:02} h {:02} m ", minutes / 1440, (minutes % 1440) / 60, minutes % 60);
}

void BasicTransportHandlers::InitSession(int slot) {
  ResetSession(tables_.Clients[slot].Client, random_, clock_.TickMs());
}

void BasicTransportHandlers::Timer() {
  view_.SetStatus(StatusPanel::Uptime, UptimeText(clock_.TickMs() - startTick_));
}

}  // namespace korvex
