// The settings reader over arbitrary Korvex.ini text: parsing, the table's
// rules, and the print-out, which must never show a secret in the clear.
#include <string>

#include "base/settings_reader.h"
#include "base/settings_table.h"
#include "base/text.h"
#include "support/fuzz_env.h"

using namespace korvex;

namespace {

// What the print-out shows for one setting: the rest of its own line, the
// first "key = " line after its section's header (values are sanitised, so
// none spans lines). Another setting's value may contain the same text.
std::string_view PrintedValue(std::string_view printed, const SettingDef& def) {
  const std::string heading = "[" + std::string(def.section) + "]\n";
  const size_t header = printed.starts_with(heading) ? 0 : printed.find("\n" + heading);
  if (header == std::string_view::npos) korvex::fuzz::Fail("a section missing from the print-out");
  const std::string lead = "\n" + std::string(def.key) + " = ";
  const size_t at = printed.find(lead, header);
  if (at == std::string_view::npos) korvex::fuzz::Fail("a setting missing from the print-out");
  const size_t from = at + lead.size();
  return printed.substr(from, printed.find('\n', from) - from);
}

}  // namespace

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
    if (PrintedValue(printed, def) == SanitizeText(value)) korvex::fuzz::Fail("a secret is printed in the clear");
  }
  // Reading the same file again gives the same settings.
  TSettings again;
  ApplySettings(IniFile::Parse(text), again);
  if (FormatSettings(again) != printed) korvex::fuzz::Fail("the same file read twice differs");
  return 0;
}
