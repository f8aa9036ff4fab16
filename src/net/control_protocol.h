// What travels over the remote-control socket: one command line in, "OK" or
// "ERR" and the command's text out. Shared by the daemon's socket, the
// commands that answer on it and `korvexctl ctl`.
#pragma once

#include <string>

namespace korvex {

struct PaneLine;

inline constexpr const char* kControlSocketName = "korvexd.sock";

struct ControlReply {
  bool ok = true;
  std::string text;  // lines ending in '\n'
};

// "[hh:mm:ss] message" lines of the log pane, as followers receive them.
std::string FormatPaneLine(const PaneLine& line);

// The commands a daemon answers, for the usage text of both ends.
std::string ControlUsage();

}  // namespace korvex
