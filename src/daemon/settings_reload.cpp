// Applying a reloaded Korvex.ini to the running daemon.
#include "daemon/settings_reload.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "base/menu_model.h"
#include "base/settings_reader.h"
#include "base/settings_reload.h"
#include "base/text.h"
#include "daemon/daemon.h"
#include "daemon/startup.h"

namespace korvex {
namespace {

bool Changed(const SettingsDelta& delta, std::string_view section, std::string_view key = {}) {
  // Section and key are compared case-insensitively. An empty key matches any key of the section,
  // so `Changed(delta, "log")` is true for every log setting.
  return std::any_of(delta.applied.begin(), delta.applied.end(), [&](const SettingDef* def) {
    return ToLower(def->section) == ToLower(section) && (key.empty() || ToLower(def->key) == ToLower(key));
  });
}

// AutoReloadFiles only switches the list reload on or off; when on, the period is always this.
constexpr int kListReloadSeconds = 90;

// The values are in the record already; what was built from them at start-up
// is built again here.
void Reconfigure(Daemon& d, const SettingsDelta& delta) {
  TSettings& s = d.settings;
  const uint64_t now = d.clock.TickMs();
  // An empty title falls back to the plain caption.
  if (Changed(delta, "Main", "Title")) {
    d.view.SetCaption(s.Title.empty() ? d.captionText : CaptionWithTitle(d.captionText, s.Title));
  }
  if (Changed(delta, "log")) {
    d.log.SetRetention(s.LogKeepDays);
    d.log.Configure(d.layout.logDir, LogCategories{s.LogAuth, s.LogGuard, s.LogAll});
    ApplyLogMenuRules(d.view.Menu(), s);
  }
  if (Changed(delta, "AntiBrute")) d.antiBrute.Configure(s.AntiBruteAccount);
  if (Changed(delta, "AntiBruteIP")) d.antiBruteIp.Configure(s.AntiBruteAddress);
  // CorrectSettings runs again when either hashing option changed, adjusting the combination just
  // applied.
  if (Changed(delta, "adv", "md5simple") || Changed(delta, "adv", "sha1")) CorrectSettings(s, d.log);
  if (Changed(delta, "adv", "AutoReloadFiles")) {
    // StartTask restarts the schedule from `now`, and a period of 0 leaves the task stopped. Its
    // immediate-firing result is ignored here.
    StartTask(d.tasks.listReload, s.AutoReloadFiles ? kListReloadSeconds : 0, now);
  }
  if (Changed(delta, "adv", "AutoReloadServers")) StartTask(d.tasks.registryReload, s.AutoReloadServers, now);
  if (Changed(delta, "Online", "Interval")) StartTask(d.tasks.userCountRefresh, s.OnlineInterval, now);
  if (Changed(delta, "Online", "UserCount")) StartTask(d.tasks.usageStats, s.UserCountSeconds, now);
  // Read on a worker like every other reload: the main thread serves the sockets meanwhile.
  if (Changed(delta, "adv", "TestServers")) d.worlds.ReloadServers(true);
  if (Changed(delta, "metrics")) d.metrics.Restart();
}

}  // namespace

void ReloadSettings(Daemon& d) {
  TSettings fresh;
  SettingsFileState state = SettingsFileState::Read;
  // `state` is preset to Read, and only a value other than Read set by the reader counts as a
  // failure.
  const std::vector<std::string> notes = ReadSettingsFile(d.layout.configFile, fresh, &state);
  if (state != SettingsFileState::Read) {
    // A missing or unreadable file changes nothing: the running settings stay as they are.
    d.log.WriteLog(
        fmt::format("Korvex.ini {} ({}): the running settings are kept",
                    state == SettingsFileState::Missing ? "is missing" : "cannot be read", d.layout.configFile),
        kLogError);
  } else {
    for (const std::string& note : notes) d.log.WriteLog(note, kLogDiag);
    const SettingsDelta delta = ApplyReloadedSettings(fresh, d.settings, d.settingsAsRead);
    // The daemon is reconfigured before the result is logged. Only the `applied` settings reach
    // Reconfigure; those in `restart` keep their old values.
    Reconfigure(d, delta);
    if (delta.Empty()) d.log.WriteLog("Korvex.ini reloaded: nothing changed", kLogNotice);
    if (!delta.applied.empty()) {
      d.log.WriteLog("Korvex.ini reloaded, now in effect: " + SettingNames(delta.applied), kLogNotice);
    }
    if (!delta.restart.empty()) {
      d.log.WriteLog("Korvex.ini changes that need a restart (still the old values): " + SettingNames(delta.restart),
                     kLogError);
    }
  }
  // The reload command runs in both branches, even when the file could not be read.
  d.commands.Run("ReloadClick");
}

}  // namespace korvex
