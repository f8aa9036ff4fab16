// How korvexd meets its operator once started: the terminal window, or a
// headless run with the remote-control socket. Owns the signal handling of
// each mode and runs the main loop until the operator closes.
#pragma once

#include <memory>

#include "daemon/control_commands.h"
#include "net/control_socket.h"
#include "ui/terminal_frontend.h"

namespace korvex {

struct Daemon;

class OperatorSession {
 public:
  enum class Mode { Terminal, Headless };

  // Registers the mode's signals with the main loop: call before any thread
  // starts (before start-up). Terminal: Ctrl+C and SIGHUP ask to quit, SIGTERM
  // closes. Headless: SIGINT and SIGTERM close, SIGHUP reloads Korvex.ini
  // and the list files.
  OperatorSession(Daemon& d, Mode mode);
  ~OperatorSession();
  OperatorSession(const OperatorSession&) = delete;
  OperatorSession& operator=(const OperatorSession&) = delete;

  // The window's observer for the view, to be set before start-up logs anything.
  OperatorViewObserver* Frontend() { return terminal_.get(); }

  // Serves until the operator's close; then shuts down as confirmed. A halted
  // start-up keeps the window usable; headless it ends the run at once.
  // Returns the exit status.
  int Run(bool started);

 private:
  // While the loop runs, log lines and the wake-ups of the database threads
  // gather over a turn and go out before its wait.
  void GatherPerTurn(bool gather);
  void Close();
  void LogStopSignal(const char* signal);

  Daemon& d_;
  Mode mode_;
  std::unique_ptr<TerminalFrontend> terminal_;
  ControlCommands control_;
  std::unique_ptr<ControlSocket> socket_;
};

}  // namespace korvex
