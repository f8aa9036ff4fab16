// Starting a helper program (a pager, xdg-open) from an argument vector, never
// through a shell command line, with the daemon's blocked signals unblocked
// and its sockets closed on exec.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvex {

// The pager for viewing a file in the terminal: $PAGER split at blanks (no
// shell quoting is interpreted), or "less" when it is unset or empty; `path`
// is appended as the last argument.
std::vector<std::string> PagerCommand(const char* pagerEnv, const std::string& path);

// Starts the program (looked up in PATH) with the argument vector; -1 when it
// could not be started. The child gets default signal handling.
pid_t Spawn(const std::vector<std::string>& argv);

// Starts it without keeping a child to reap: for openers that outlive the call.
void SpawnDetached(const std::vector<std::string>& argv);

}  // namespace korvex
