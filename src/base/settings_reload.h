// A second read of Korvex.ini while the service runs: which keys the file
// changed, and of those, which take effect at once and which wait for a
// restart. Driven by the settings table's Apply column.
#pragma once

#include <string>
#include <vector>

#include "base/settings.h"
#include "base/settings_table.h"

namespace korvex {

// The value of every key of the table as the file gave it at the last read,
// in table order. Secrets are held to be compared, never shown.
using SettingsAsRead = std::vector<std::string>;
SettingsAsRead SnapshotSettings(const TSettings& settings);

struct SettingsDelta {
  std::vector<const SettingDef*> applied;  // live keys the file changed, now in effect
  std::vector<const SettingDef*> restart;  // keys whose file value differs from the one in effect
  bool Empty() const { return applied.empty() && restart.empty(); }
};

// Compares the file just read (`fresh`) with `asRead`: a changed live key is
// copied into `running` and becomes the value as read; a changed restart key
// is left alone and listed. Keys the operator toggles at run time (test
// mode) keep their run-time value unless the file itself changed them.
SettingsDelta ApplyReloadedSettings(const TSettings& fresh, TSettings& running, SettingsAsRead& asRead);

// "[Main] ServerPort, [db] Engine".
std::string SettingNames(const std::vector<const SettingDef*>& defs);

}  // namespace korvex
