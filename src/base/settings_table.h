// The one table of Korvex.ini keys. It drives reading the file, the shipped
// example file and the settings print-out, so the three cannot drift apart.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <variant>

#include "base/settings.h"

namespace korvex {

enum class SettingType {
  Integer,  // decimal integer; anything else gives the default
  Flag,     // read as an integer: 0 off, any other integer on
  Text,     // present but empty reads as empty
  Real,     // "." as decimal separator, else ",", else the default
  Byte,     // decimal or 0x-hex, 0..255
  Word32,   // decimal or 0x-hex, 32 bits unsigned
};

// What happens to a value after it has been read.
enum class SettingRule {
  None,
  Sanitize,          // SanitizeText
  ZeroIsEmpty,       // the text "0" reads as empty
  TestServerList,    // only digits and commas kept, then wrapped in commas
  AddressMasks,      // lower-cased; "1"/"true" -> "*", "0"/"false" -> empty
  MinutesToSeconds,  // kept in seconds
  ReloadPeriod,      // 1 -> 90 seconds; 0 or below -> off (0)
  GuardModeClamp,    // with [ext] guard on, outside 0..2 -> 0
  TableName,         // SanitizeText, then "server" when empty
};

using SettingField = std::variant<int*, bool*, std::string*, double*, uint32_t*>;

enum class Secrecy : bool {
  Plain,
  Secret,  // never printed in the clear
};

// When a changed value takes effect.
enum class Apply : bool {
  Restart,  // read at start-up only: listening sockets, keys, the database, the dialogue's shape
  Live,     // a reload (SIGHUP) applies it without dropping a session
};

// The range an Integer key accepts; a value outside it is brought to the
// nearer end when the file is read, with a note.
struct SettingBounds {
  int min = std::numeric_limits<int>::min();
  int max = std::numeric_limits<int>::max();
  bool Limits() const { return *this != SettingBounds{}; }
  friend bool operator==(const SettingBounds&, const SettingBounds&) = default;
};

struct SettingDef {
  const char* section;  // as written in the example file; matched ignoring case
  const char* key;
  SettingType type;
  const char* defaultText;  // read exactly like a value from the file
  SettingRule rule;
  SettingField (*field)(TSettings&);
  Secrecy secrecy;
  Apply apply;
  const char* description;
  // Read instead when this key is empty (an older place of the same setting).
  const char* fallbackSection = nullptr;
  const char* fallbackKey = nullptr;
  SettingBounds bounds = {};
};

// Every key in the order it is read.
std::span<const SettingDef> SettingsTable();

// The value as the print-out shows it; secrets that are set read "(hidden)"
// unless `reveal` (tests only compare values with it).
std::string SettingValueText(const TSettings& settings, const SettingDef& def, bool reveal = false);

// The meaning of the key as the example file gives it, with its range if it
// has one and whether a change needs a restart.
std::string SettingDescription(const SettingDef& def);

// "[section] key", as the log names a setting.
std::string SettingName(const SettingDef& def);

// Every setting, grouped by section, one "key = value" line each; secrets hidden.
std::string FormatSettings(const TSettings& settings);

// A value a new site starts with in place of the compiled default, which stays
// for the settings files of sites that already run.
struct SettingChoice {
  const char* section;
  const char* key;
  const char* value;
  const char* why;  // written above the key
};

// The text of Korvex.ini.example: every key with its default and its meaning.
std::string RenderIniExample();
// The same with `choices` in place of the defaults: the Korvex.ini of a new site.
std::string RenderIniExample(std::span<const SettingChoice> choices);

}  // namespace korvex
