// The start-up sequence (FormCreate) and the confirmed close.
#include "daemon/startup.h"

#include <sys/stat.h>

#include "base/menu_model.h"
#include "base/settings_reader.h"
#include "base/text.h"
#include "base/version.h"
#include "daemon/daemon.h"
#include "daemon/service_notify.h"
#include "daemon/startup_steps.h"
#include "db/connection.h"
#include "guard/list_files.h"
#include "login/password_storage.h"

namespace korvex {
namespace {

constexpr int kHourSeconds = 3600;
constexpr int kListReloadSeconds = 90;

void ShowInitialStatus(OperatorView& view) {
  view.SetStatus(StatusPanel::Uptime, "Uptime: ? d ?? h ?? m");
  view.SetStatus(StatusPanel::Servers, "Servers: 0");
  view.SetStatus(StatusPanel::Users, "Users: 0");
  view.SetStatus(StatusPanel::Cheats, "Cheats: 0");
  view.SetStatus(StatusPanel::Served, "Served: 0");
  view.SetStatus(StatusPanel::Role, "");
}

StartupOutcome RunStartup(Daemon& d) {
  TSettings& s = d.settings;
  // 1-3: counters, caption, start tick, run-time flags.
  d.servedConnections = 0;
  d.cheatTotal = 0;
  ShowInitialStatus(d.view);
  d.view.SetCaption(d.captionText);
  d.startTick = d.clock.TickMs();
  s.DebugMode = false;
  s.Terminating = false;
  // 4: the random source is injected and seeds itself; nothing to do here.
  // 5: the program directory came with the Daemon.
  CreateAccessLists(d);

  // 6-8: the settings file; the reload tasks start as soon as their keys are read.
  const std::vector<std::string> notes = ReadSettingsFile(d.layout.configFile, s);
  d.settingsAsRead = SnapshotSettings(s);
  if (s.AutoReloadFiles) StartTask(d.tasks.listReload, kListReloadSeconds, d.clock.TickMs());
  if (s.AutoReloadServers > 0) StartTask(d.tasks.registryReload, s.AutoReloadServers, d.clock.TickMs());
  CreateLimiters(d);

  // 9: the title suffix.
  if (!s.Title.empty()) d.view.SetCaption(CaptionWithTitle(d.view.Caption(), s.Title));

  CreateKeyTables(d);  // 10

  // 11-12: log directory, files and the banner.
  ::mkdir(d.layout.logDir.c_str(), 0755);
  d.log.SetRetention(s.LogKeepDays);
  d.log.Configure(d.layout.logDir, LogCategories{s.LogAuth, s.LogGuard, s.LogAll});
  d.log.WriteLog("Welcome to Korvex", kLogBanner);
  ApplyLogMenuRules(d.view.Menu(), s);
  for (const std::string& note : notes) d.log.WriteLog(note, kLogDiag);
  // The guard key is a setting, so its cipher is keyed once the log can say what is wrong with it.
  KeyGuardModuleCipher(d);

  ConfigureDatabase(d);         // 13
  PrepareAccountStatements(d);  // 14

  // 15: menus that depend on the settings, then the list files.
  ApplyGuardMenuRules(d.view.Menu(), s);
  LoadAccessListFiles(d);

  // 16: the client Blowfish key.
  Bytes key = HexToBytes(s.BlowfishKey);
  if (key.size() != 16 && !s.C4) {
    d.log.WriteLog("Blowfish key must be 16 bytes in length", kLogError);
    return StartupOutcome::Halted;
  }
  s.BlowfishKeyBytes = std::move(key);
  InitClientBlowfish(d);

  GenerateRsaKeys(d);  // 17

  // 18: the world-server registry.
  if (LoadWorldRegistry(d) == 0) {
    d.log.WriteLog("There are no servers in list! Check the database!", kLogError);
    return StartupOutcome::Halted;
  }
  // Once the database has answered: a failure here is the missing column.
  if (!CheckPasswordStorage(d.db, s, d.log)) return StartupOutcome::Halted;

  return StartServices(d) ? StartupOutcome::Running : StartupOutcome::Halted;
}

}  // namespace

bool StartServices(Daemon& d) {
  TSettings& s = d.settings;
  // 19: tasks not yet started stay stopped, the probe with its 15 s period;
  // settings corrections.
  for (TIntervalTimer* t : {&d.tasks.userCountRefresh, &d.tasks.autoBlock, &d.tasks.usageStats}) {
    t->Running = false;
  }
  d.db.ConfigureProbe();
  CorrectSettings(s, d.log);

  // 20: the automatic "Block all" runs once now, then once per period. A
  // standby writes nothing while the other daemon serves: it runs it once it
  // serves itself.
  if (s.ExtGuard && s.Cheaters > 0 && StartTask(d.tasks.autoBlock, s.AutobanSeconds, d.clock.TickMs()) &&
      !s.StandbyEnabled) {
    RunBlockAll(d);
  }

  // 21: these first run one period from now.
  StartTask(d.tasks.userCountRefresh, s.OnlineInterval, d.clock.TickMs());
  StartTask(d.tasks.usageStats, s.UserCountSeconds, d.clock.TickMs());
  // The accounts by password form: counted now, then every few minutes.
  if (s.Argon2id && StartTask(d.tasks.passwordForms, kPasswordFormsSeconds, d.clock.TickMs())) {
    d.tickServices.CountPasswordForms();
  }

  // Dashboards can look in from the moment the ports listen.
  d.metrics.Start();

  // 22-23: open for business; in standby mode once this daemon holds the lock.
  s.ServerEnabled = true;
  MarkServiceStarted(d.view.Menu());
  if (s.StandbyEnabled) {
    // MariaDB frees the named lock of a host that died only when the server
    // notices (hours with its defaults); no lock session there bounds it yet.
    if (ResolveDbConnection(s, d.programDir).mariadb) {
      d.log.WriteLog("Standby mode needs a PostgreSQL database: on MariaDB/MySQL the lock of a daemon whose host "
                     "died stays taken until the server notices, hours with its defaults",
                     kLogError);
      return false;
    }
    return d.standby.Start();
  }
  StartListener(d);
  return true;
}

void CorrectSettings(TSettings& settings, EventLog& log) {
  if (settings.AutobanSeconds != 0 && settings.AutobanSeconds < kHourSeconds) {
    settings.AutobanSeconds = kHourSeconds;
    log.WriteLog("Attention! INI\\GUARD\\AUTOBAN = 60!", kLogError);
  }
  if (settings.Md5Simple && settings.Sha1) {
    settings.Sha1 = false;
    log.WriteLog("Conflicting settings: MD5simple and SHA1.", kLogDiag);
  }
}

StartupOutcome FormCreate(Daemon& d) {
  try {
    return RunStartup(d);
  } catch (...) {
    d.log.ReportError("FormCreate", 0);
    return StartupOutcome::Halted;
  }
}

bool FormCloseQuery(Daemon& d, bool confirmed) {
  if (!confirmed) return false;
  NotifyStopping(d);
  d.settings.Terminating = true;
  DeleteHotListFiles(d.programDir);
  return true;
}

}  // namespace korvex
