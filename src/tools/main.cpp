// korvexctl: administration of Korvex. Each subcommand lives in its own file;
// this only registers them.
#include <CLI/CLI.hpp>

#include "tools/ctl_command.h"
#include "tools/db_commands.h"
#include "tools/probe.h"

int main(int argc, char** argv) {
  CLI::App app{"korvexctl - administration of Korvex"};
  // dir stays empty unless --dir is given. The registrars keep a reference to it and read it only
  // when a subcommand's callback runs after parsing.
  std::string dir;
  app.add_option("--dir", dir,
                 "Program directory of the daemon (default: the directory of this executable; installed with the "
                 "system's programs, the folders the installed daemon uses)");
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Print this help message with every subcommand's options and exit");
  int exitCode = 0;
  korvex::RegisterCtlCommand(app, dir, exitCode);
  korvex::RegisterDbCommands(app, dir, exitCode);
  korvex::RegisterProbeCommand(app, dir, exitCode);
  // CLI11_PARSE returns from main itself on a parse error or a help request. Otherwise exitCode
  // holds what the chosen subcommand's callback set.
  CLI11_PARSE(app, argc, argv);
  return exitCode;
}
