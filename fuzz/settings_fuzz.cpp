// The settings reader over arbitrary Korvex.ini text: parsing, the table's
// rules, and the print-out, which must never show a secret in the clear.
#include <string>

#include "base/settings_reader.h"
#include "base/settings_table.h"
#include "base/text.h"
#include "support/fuzz_env.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvex::fuzz::RunScope run;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const IniFile file = IniFile::Parse(text);
  TSettings settings;
  ApplySettings(file, settings);
  const std::string printed = FormatSettings(settings);
  for (const SettingDef& def : SettingsTable()) {
    if (def.secrecy != Secrecy::Secret) continue;
    const std::string value = SettingValueText(settings, def, true);
    if (value.empty() || value == "(hidden)") continue;
    if (printed.find(std::string(def.key) + " = " + SanitizeText(value) + "\n") != std::string::npos) {
      korvex::fuzz::Fail("a secret is printed in the clear");
    }
  }
  // Reading the same file again gives the same settings.
  TSettings again;
  ApplySettings(IniFile::Parse(text), again);
  if (FormatSettings(again) != printed) korvex::fuzz::Fail("the same file read twice differs");
  return 0;
}
