// The remote-control commands of `korvexctl ctl`, carried out on the main
// thread exactly as the matching menu clicks: an entry the menu hides or
// disables cannot be run remotely either. A click that starts database work
// is answered once that work is done, so the reply carries what it logged.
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
  using Reply = std::function<void(ControlReply)>;
  // Runs a function once the work started so far is done (the database's).
  using AfterWork = std::function<void(std::function<void()>)>;

  // `stats` gives the figures of `stats`, `reload` reloads the settings for
  // `reload`; without them those commands are unknown. Without `afterWork` a
  // click is answered at once.
  ControlCommands(OperatorCommands& commands, OperatorView& view, const TSettings& settings,
                  std::function<std::string()> stats = {}, std::function<void()> reload = {},
                  AfterWork afterWork = {})
      : commands_(commands),
        view_(view),
        settings_(settings),
        stats_(std::move(stats)),
        reload_(std::move(reload)),
        afterWork_(std::move(afterWork)) {}

  // `step-down` hands the reply to `stepDown`, which answers once done;
  // without it the command is unknown.
  void SetStepDown(std::function<void(Reply)> stepDown) { stepDown_ = std::move(stepDown); }
  // `status` shows the uptime as it is when asked, not as the last timer
  // tick left the panel (which reads "?" until the first).
  void SetUptime(std::function<std::string()> uptime) { uptime_ = std::move(uptime); }
  // `status` ends with these lines (standby mode's term and lock; empty outside it).
  void SetStandbyStatus(std::function<std::string()> standby) { standby_ = std::move(standby); }

  // One command line ("enable", "debug on", ...); `reply` runs once with the
  // answer, which carries what the command logged and the content of a file
  // it opened. "log --follow" is served by the control socket itself.
  void Execute(std::string_view line, Reply reply);

 private:
  struct Running;
  // Opens `menu` first when given, as the operator's way to the entry would.
  void Click(const char* component, const char* done, const char* menu, Reply reply);

  OperatorCommands& commands_;
  OperatorView& view_;
  const TSettings& settings_;
  std::function<std::string()> stats_;
  std::function<void()> reload_;
  AfterWork afterWork_;
  std::function<void(Reply)> stepDown_;
  std::function<std::string()> uptime_;
  std::function<std::string()> standby_;
};

}  // namespace korvex
