// The terminal window or the headless control socket around the main loop.
#include "daemon/operator_session.h"

#include <fmt/format.h>

#include <csignal>

#include "base/date_time.h"
#include "daemon/daemon.h"
#include "daemon/settings_reload.h"
#include "daemon/startup.h"

namespace korvex {

OperatorSession::OperatorSession(Daemon& d, Mode mode)
    : d_(d),
      mode_(mode),
      control_(
          d.commands, d.view, d.settings, [&d] { return d.metrics.OperatorStats(); }, [&d] { ReloadSettings(d); },
          [&d](std::function<void()> then) { d.db.WhenDone(std::move(then)); }) {
  control_.SetUptime([&d] { return UptimeText(d.clock.TickMs() - d.startTick); });
  control_.SetStandbyStatus([&d] { return d.standby.StatusText(); });
  control_.SetStepDown([&d](ControlCommands::Reply reply) {
    d.standby.StepDown([&reply](bool ok, std::string text) { reply({ok, std::move(text)}); });
  });
  if (mode_ == Mode::Terminal) {
    terminal_ = std::make_unique<TerminalFrontend>(d_.view, d_.commands);
    d_.commands.SetShellOpener(terminal_.get());
    d_.loop.OnSignal(SIGINT, [this] { terminal_->RequestQuit(); });
    d_.loop.OnSignal(SIGHUP, [this] { terminal_->RequestQuit(); });
    d_.loop.OnSignal(SIGTERM, [this] {
      LogStopSignal("SIGTERM");
      terminal_->CloseNow();
    });
  } else {
    d_.loop.OnSignal(SIGINT, [this] {
      LogStopSignal("SIGINT");
      d_.loop.Stop();
    });
    d_.loop.OnSignal(SIGTERM, [this] {
      LogStopSignal("SIGTERM");
      d_.loop.Stop();
    });
    d_.loop.OnSignal(SIGHUP, [this] { ReloadSettings(d_); });
  }
}

OperatorSession::~OperatorSession() {
  if (socket_) socket_->Stop();
  d_.commands.SetShellOpener(nullptr);
}

int OperatorSession::Run(bool started) {
  if (mode_ == Mode::Headless) {
    if (!started) return 1;
    socket_ = std::make_unique<ControlSocket>(
        d_.layout.runtimeDir + kControlSocketName, [this](std::function<void()> fn) { d_.loop.Post(std::move(fn)); },
        [this](const std::string& line, std::function<void(ControlReply)> reply) {
          control_.Execute(line, std::move(reply));
        },
        d_.view);
    std::string error;
    if (!socket_->Start(error)) {
      d_.log.WriteLog("Remote control unavailable: " + error, kLogError);
      socket_.reset();
    }
    GatherPerTurn(true);
    d_.loop.Run();
    GatherPerTurn(false);
    if (socket_) socket_->Stop();
    Close();
    return 0;
  }
  const LoopHooks hooks{[this](std::vector<pollfd>& fds) { return d_.loop.PrepareWait(fds); },
                        [this](std::span<const pollfd> fds) { d_.loop.ServeWait(fds); }};
  GatherPerTurn(true);
  terminal_->Run(hooks);
  GatherPerTurn(false);
  Close();
  return started ? 0 : 1;
}

void OperatorSession::GatherPerTurn(bool gather) {
  d_.db.DeferWakes(gather);
  d_.log.HoldLines(gather);
  d_.view.HoldOutput(gather);
  if (!gather) {
    d_.loop.SetBeforeWait({});
    d_.db.WakeWaiting();  // what the last turn owes
    return;
  }
  // The workers first, so they run while the lines go out; the files before
  // the window or stdout, so a line seen there is in its file already.
  d_.loop.SetBeforeWait([this] {
    d_.db.WakeWaiting();
    d_.log.FlushHeld();
    d_.view.FlushOutput();
  });
}

// A close nobody confirmed in the window still says in the log who asked.
void OperatorSession::LogStopSignal(const char* signal) {
  d_.log.WriteLog(fmt::format("Stopping on {}: the operator's close", signal), kLogNotice);
}

void OperatorSession::Close() {
  FormCloseQuery(d_, true);
  // In standby mode the ports close before the lock goes: the other daemon may take it at once.
  d_.standby.Stop();
  d_.transport.StopListener();
}

}  // namespace korvex
