// The service manager through libsystemd.
#include "platform/service_manager.h"

#include <systemd/sd-daemon.h>

namespace korvex {

void SystemdServiceManager::Notify(std::string_view state) {
  // Keeps NOTIFY_SOCKET in the environment: helper programs we start are no
  // service's main process, and systemd ignores what they would send.
  sd_notify(0, std::string(state).c_str());
}

std::string StatusLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace korvex
