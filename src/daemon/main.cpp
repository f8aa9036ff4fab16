// korvexd: the Korvex login daemon. Parses the command line, runs start-up,
// serves until the operator's close signal, then shuts down.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "base/settings_reader.h"
#include "base/settings_table.h"
#include "base/version.h"
#include "daemon/daemon.h"
#include "daemon/operator_session.h"
#include "daemon/startup.h"
#include "platform/close_signal.h"
#include "platform/program_dir.h"
#include "ui/headless_frontend.h"

int main(int argc, char** argv) {
  using namespace korvex;
  BlockCloseSignals();

  CLI::App app{"korvexd - the Korvex login daemon"};
  std::string dir;
  bool headless = false;
  bool printSettings = false;
  const Layout installed = Layout::System();
  app.add_option("--dir", dir,
                 fmt::format("Program directory holding Korvex.ini, the list files, log/, the database and the "
                             "control socket (default: the directory of this executable; installed with the "
                             "system's programs: {}, {}, {} and {})",
                             installed.configFile, installed.programDir, installed.logDir, installed.runtimeDir))
      ->check(CLI::ExistingDirectory);
  app.add_flag("--headless", headless, "Log to stdout instead of a terminal window");
  app.add_flag("--print-settings", printSettings, "Print the settings read from Korvex.ini (secrets hidden) and exit");
  app.set_version_flag("--version", VersionText());
  CLI11_PARSE(app, argc, argv);

  const Layout layout = ResolveLayout(dir);
  if (printSettings) {
    TSettings settings;
    for (const std::string& note : ReadSettingsFile(layout.configFile, settings)) {
      std::cerr << note << '\n';
    }
    std::cout << FormatSettings(settings);
    return 0;
  }

  SystemClock clock;
  CsprngRandom random;
  // Outlives the daemon: the lines its shut-down logs (the database writer's
  // last words among them) still reach stdout, after the window has closed too.
  HeadlessFrontend printer(stdout, ::isatty(STDOUT_FILENO) == 1);
  Daemon daemon(clock, random, layout);
  // The window needs a terminal to draw on and to read keys from.
  const bool window = !headless && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  int status = 0;
  {
    OperatorSession session(daemon, window ? OperatorSession::Mode::Terminal : OperatorSession::Mode::Headless);
    daemon.view.SetObserver(window ? session.Frontend() : &printer);
    const bool started = FormCreate(daemon) == StartupOutcome::Running;
    status = session.Run(started);
    daemon.view.SetObserver(&printer);
  }
  return status;
}
