// korvexctl's database commands: init-db, upgrade-db, account add|passwd|block|unblock|list
// and world add|list|remove, on the database of the program directory.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace korvex {

// `dir` is the program directory option of the main command, read when a
// subcommand runs; `exitCode` receives 0 on success and 1 on any failure.
void RegisterDbCommands(CLI::App& app, const std::string& dir, int& exitCode);

}  // namespace korvex
