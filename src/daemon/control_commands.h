// The remote-control commands of `korvexctl ctl`, carried out on the main
// thread exactly as the matching menu clicks: an entry the menu hides or
// disables cannot be run remotely either.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "net/control_protocol.h"

namespace korvex {

class OperatorCommands;
class OperatorView;
struct TSettings;

class ControlCommands {
 public:
  // `stats` gives the figures of `stats`, `reload` reloads the settings for
  // `reload`; without them those commands are unknown.
  ControlCommands(OperatorCommands& commands, OperatorView& view, const TSettings& settings,
                  std::function<std::string()> stats = {}, std::function<void()> reload = {})
      : commands_(commands), view_(view), settings_(settings), stats_(std::move(stats)), reload_(std::move(reload)) {}

  // One command line ("enable", "debug on", ...). The reply carries what the
  // command logged, and the content of a file it opened. "log --follow" is
  // served by the control socket itself.
  ControlReply Execute(std::string_view line);

 private:
  // Opens `menu` first when given, as the operator's way to the entry would.
  ControlReply Click(const char* component, const char* done, const char* menu = nullptr);

  OperatorCommands& commands_;
  OperatorView& view_;
  const TSettings& settings_;
  std::function<std::string()> stats_;
  std::function<void()> reload_;
};

}  // namespace korvex
