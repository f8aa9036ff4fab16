// korvex-world-sim: a simulated world server for a daemon on this machine,
// with the ports and dialect its Korvex.ini gives. Not installed: it is for
// trying a daemon out and for development.
#include <sys/prctl.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <iostream>

#include "base/mask.h"
#include "base/random.h"
#include "base/settings_reader.h"
#include "platform/program_dir.h"
#include "tools/world_sim/world_sim_runner.h"

namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int) { stopRequested = true; }

}  // namespace

int main(int argc, char** argv) {
  using namespace korvex;
  CLI::App app{"korvex-world-sim - a simulated world server that serves a daemon's play requests"};
  std::string dir;
  WorldSimRun run;
  int port = 0;
  int worldId = 1;
  app.add_option("--dir", dir, "Program directory of the daemon, for its Korvex.ini (default: beside this program)");
  app.add_option("--host", run.host, "Address of the daemon's world-server port")->capture_default_str();
  app.add_option("--port", port, "World-server port (default: [Main] ServerPort)");
  app.add_option("--world", worldId, "World id to ask for in the emulator dialect")->capture_default_str();
  app.add_option("--players", run.world.players, "Players to report")->capture_default_str();
  app.add_option("--limit", run.world.playerLimit, "Player limit to report")->capture_default_str();
  bool refuse = false;
  app.add_flag("--refuse", refuse, "Refuse every play request (native dialect)");
  CLI11_PARSE(app, argc, argv);

  TSettings settings;
  for (const std::string& note : ReadSettingsFile(ResolveLayout(dir).configFile, settings)) {
    std::cerr << "korvex-world-sim: " << note << '\n';
  }
  run.port = port > 0 ? port : settings.ServerPort;
  // The daemon speaks the emulator dialect to the addresses of [ZarnJ] IP.
  if (MatchesMaskList(run.host, settings.ZarnIp)) {
    run.world.dialect = WorldDialect::Zarn;
    run.world.initialKey = settings.ZarnInitialKey;
    run.world.auth.wantedId = static_cast<uint8_t>(worldId);
    run.world.auth.externalHost = run.host;
    run.world.auth.internalHost = run.host;
  }
  run.world.grantPlay = !refuse;

  // Started in the background by a shell, it ignores the terminal's Ctrl+C:
  // that is the daemon's to answer, and the script stops this with SIGTERM.
  if (std::signal(SIGINT, SIG_IGN) != SIG_IGN) std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  // Started beside a daemon by a script, it goes when the script goes.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  CsprngRandom random;
  RunWorldSim(run, random, stopRequested, std::cout);
  return 0;
}
