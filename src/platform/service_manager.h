// Messages to the service manager (systemd) about the daemon's state, for a
// unit of Type=notify with a watchdog. Outside systemd (no NOTIFY_SOCKET in the
// environment) every message goes nowhere.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // One or more "KEY=value" lines, e.g. "READY=1\nSTATUS=...".
  virtual void Notify(std::string_view state) = 0;
};

// sd_notify from libsystemd.
class SystemdServiceManager final : public ServiceManager {
 public:
  void Notify(std::string_view state) override;
};

// A STATUS= value on one line: line breaks become blanks.
std::string StatusLine(std::string_view text);

}  // namespace korvex
