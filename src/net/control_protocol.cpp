// Texts of the remote-control protocol.
#include "net/control_protocol.h"

#include "base/operator_view.h"

namespace korvex {

// No separator is added, so the "[hh:mm:ss] " part of each line comes from line.time itself.
std::string FormatPaneLine(const PaneLine& line) { return line.time + line.text + "\n"; }

// Each line ends in '\n', as ControlReply text does, so both ends can use it as is.
std::string ControlUsage() {
  return "commands: enable | disable | reload | reload-worlds | reload-lists | test-mode on|off | debug on|off |\n"
         "          working-directory | black-ips | black-hkeys | white-ids | test-ids | hot-hkeys | hot-ids |\n"
         "          cheaters show|block|forgive | log-file auth|guard|all | clear | homepage |\n"
         "          status | stats | step-down | log [--follow]\n";
}

}  // namespace korvex
