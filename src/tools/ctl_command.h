// `korvexctl ctl COMMAND`: the menu commands of a running headless daemon,
// sent over its owner-only control socket in the program directory.
#pragma once

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace korvex {

// Sends one command line and copies the answer: the body to `out`, or to `err`
// when the daemon refused the command. Exit codes: 0 done, 1 refused, 2 no
// daemon to talk to.
int RunCtl(const std::string& socketPath, const std::string& command, std::ostream& out, std::ostream& err);

// Adds the `ctl` subcommand; `dir` is the program directory option of the
// main command, read when the subcommand runs.
void RegisterCtlCommand(CLI::App& app, const std::string& dir, int& exitCode);

}  // namespace korvex
