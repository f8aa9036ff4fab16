// Comparing a fresh read of the settings with the one in effect.
#include "base/settings_reload.h"

#include <type_traits>
#include <variant>

namespace korvex {
namespace {

// Both fields come from the same table row, so they hold the same type.
void CopyField(const SettingDef& def, const TSettings& from, TSettings& to) {
  // The accessor hands out a writable pointer; `from` is only read through it.
  const SettingField source = def.field(const_cast<TSettings&>(from));
  std::visit(
      [&](auto* target) {
        using P = decltype(target);
        *target = *std::get<P>(source);
      },
      def.field(to));
}

}  // namespace

SettingsAsRead SnapshotSettings(const TSettings& settings) {
  SettingsAsRead values;
  for (const SettingDef& def : SettingsTable()) values.push_back(SettingValueText(settings, def, true));
  return values;
}

SettingsDelta ApplyReloadedSettings(const TSettings& fresh, TSettings& running, SettingsAsRead& asRead) {
  SettingsDelta delta;
  const std::span<const SettingDef> table = SettingsTable();
  if (asRead.size() != table.size()) asRead = SnapshotSettings(running);
  for (size_t i = 0; i < table.size(); ++i) {
    const SettingDef& def = table[i];
    std::string value = SettingValueText(fresh, def, true);
    if (value == asRead[i]) continue;
    if (def.apply == Apply::Restart) {
      delta.restart.push_back(&def);
      continue;
    }
    CopyField(def, fresh, running);
    asRead[i] = std::move(value);
    delta.applied.push_back(&def);
  }
  return delta;
}

std::string SettingNames(const std::vector<const SettingDef*>& defs) {
  std::string out;
  for (const SettingDef* def : defs) out += (out.empty() ? "" : ", ") + SettingName(*def);
  return out;
}

}  // namespace korvex
