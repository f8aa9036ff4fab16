// The one object that owns all process-wide state. Created by main, lives for
// the process, passed by reference. Subsystems take references to the pieces
// they need rather than the whole Daemon where that stays simple.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/operator_view.h"
#include "base/random.h"
#include "base/service_stats.h"
#include "base/settings.h"
#include "base/settings_reload.h"
#include "base/version.h"
#include "daemon/daemon_handlers.h"
#include "daemon/daemon_operator.h"
#include "daemon/daemon_policy.h"
#include "daemon/daemon_standby.h"
#include "daemon/daemon_world.h"
#include "daemon/operator_commands.h"
#include "daemon/periodic_tasks.h"
#include "daemon/service_metrics.h"
#include "daemon/world_frames.h"
#include "db/query_layer.h"
#include "guard/access_lists.h"
#include "login/anti_brute.h"
#include "login/client_login.h"
#include "net/main_loop.h"
#include "net/transport.h"
#include "platform/program_dir.h"
#include "platform/service_manager.h"
#include "session/auth_keys.h"
#include "session/auth_users.h"
#include "session/session_keys.h"
#include "session/slots.h"
#include "ui/debug_view.h"
#include "world/registry.h"
#include "world/world_link.h"

namespace korvex {

struct Daemon {
  Daemon(const Clock& clockIn, RandomSource& randomIn, Layout layoutIn)
      : clock(clockIn),
        random(randomIn),
        layout(std::move(layoutIn)),
        programDir(layout.programDir),
        log(clock, view),
        debug(view, clock) {
    transport.SetHandlers(handlers);
  }
  // Every file in one program directory.
  Daemon(const Clock& clockIn, RandomSource& randomIn, const std::string& programDirIn)
      : Daemon(clockIn, randomIn, Layout::InProgramDir(programDirIn)) {}
  // The database workers go first: their jobs refer to the pieces below, and
  // what they post to the loop is dropped with it. Then standby mode's ports
  // and lock, and the listener: its events reach the handlers below. The database writer last: its posts to
  // the shut loop are dropped, and what it still has queued is run and
  // reported here, within [adv] StopWait; what it could not write by then is
  // logged by statement and count.
  ~Daemon() {
    db.StopWorkers();
    standby.Stop();
    transport.StopListener();
    db.StopWriter(std::chrono::seconds(settings.StopWait));
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  const Clock& clock;
  RandomSource& random;
  const Layout layout;                            // where the settings, logs and control socket are
  std::string programDir;                         // the database and list files; with a trailing '/'
  const std::string captionText = CaptionText();  // built at program load

  TSettings settings;
  SettingsAsRead settingsAsRead;  // the file's values at the last read, for the reload to compare
  ServiceStats stats;  // counted by the subsystems, read by the metrics endpoint's thread
  OperatorView view;
  EventLog log;
  SessionKeys keys;                                       // made at start-up, read-only afterwards
  QueryLayer db{clock, log, settings.SlowQuery, &stats};  // the one database connection and result set
  WorldRegistry worlds{db, settings, log};                // GameServers and TestServerCount
  DebugView debug;
  PeriodicTasks tasks;

  // Failed-login limiters, per account-and-address and per address; configured
  // from [AntiBrute] and [AntiBruteIP] once the settings are read.
  TAntiBrute antiBrute{clock};
  TAntiBrute antiBruteIp{clock};
  TAuthKeys authKeys{clock, random, 10};  // play keys live 10 seconds
  TAuthUsers authUsers;
  AccessLists lists;  // Black IPs is shared with the listener thread

  uint64_t startTick = 0;
  uint32_t servedConnections = 0;
  uint32_t cheatTotal = 0;

  // The operator's menu commands and the timer tick's tasks over the pieces above.
  DaemonOperatorActions operatorActions{*this};
  OperatorCommands commands{settings, view, log, operatorActions, programDir};
  DaemonTickServices tickServices{*this};

  // The connection slots, the main thread's message loop and the listener
  // with its event dispatch. Declared last: the transport refers to the pieces
  // above and must stop its thread before they go.
  SlotTables slots;
  MainLoop loop;
  Transport transport{
      TransportDeps{slots, loop, settings, log, view, clock, random, keys, servedConnections, startTick,
                    [this](const Bytes& data, std::string_view caption) { debug.Print(data, caption, true); }, &stats}};
  // The client login dialogue over the transport's envelope and the account check.
  ClientLogin clientLogin{ClientLoginDeps{slots, settings, log, clock, keys, random, worlds, authKeys, db, captionText,
                                          transport.Envelope(), transport.Sender(),
                                          AccountChecksDeps{settings, slots, db, worlds, authUsers, antiBrute,
                                                            antiBruteIp, lists,
                                                            GuardPolicyDeps{settings, lists, log, view, cheatTotal,
                                                                            programDir, clock, {}},
                                                            log, clock, keys.loginKey, &stats},
                                          &stats}};
  // The world-server link: sends through the transport, answers waiting
  // clients through the login dialogue.
  DaemonClientPlay clientPlay{*this};
  WorldLink world{WorldLinkDeps{settings, log, view, slots, worlds, authUsers, authKeys, keys.linkKey, db, clientPlay}};
  DaemonHandlers handlers{*this};
  WorldFrameLink worldFrames{transport.Sender(), worlds};  // SendToServer ends in the transport

  // systemd's view of the service (nothing outside systemd); tests put their own.
  std::unique_ptr<ServiceManager> serviceManager = std::make_unique<SystemdServiceManager>();
  // The metrics endpoint reads the pieces above from its own thread: it stops first.
  MetricsService metrics{*this};
  // Standby mode: opens and closes the transport's ports as the role goes;
  // its lock worker posts to the loop.
  DaemonStandby standby{*this};
};

}  // namespace korvex
