// Korvex.ini parsing and the read rules of each key.
#include "base/settings_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "base/settings_table.h"
#include "base/text.h"

namespace korvex {
namespace {

// A settings file larger than this is not a settings file; only its start is read.
constexpr size_t kMaxFileSize = 1 << 20;

// Strips spaces, tabs and the '\r' left by Windows line endings from both ends; an all-blank text
// gives an empty view, which callers test to skip the line.
std::string_view Trim(std::string_view t) {
  const char* blanks = " \t\r\v\f";
  const size_t first = t.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return t.substr(first, t.find_last_not_of(blanks) - first + 1);
}

// Both halves are lower-cased and joined by a line feed, which no parsed name can hold since Parse
// splits on line feeds: "[Main] ServerPort" and "[main] serverport" both give "main\nserverport".
std::string Id(std::string_view section, std::string_view key) { return ToLower(section) + '\n' + ToLower(key); }

// from_chars takes no leading '+', so one is removed first, but not before '-', so "+-5" still
// fails. The whole text must be consumed: "+42" gives 42, while "42x", "4.2" and "" give nothing,
// and values past int64_t fail instead of wrapping.
std::optional<int64_t> ParseDecimal(std::string_view t) {
  if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Decimal, or hexadecimal after "0x"; no sign.
std::optional<uint64_t> ParseUnsigned(std::string_view t) {
  // The prefix counts only when digits follow it: "0x5A" gives 90, while a bare "0x" stays decimal
  // and fails the end check because only the "0" is read.
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    base = 16;
  }
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Infinity and NaN, which from_chars accepts as text, are refused by the isfinite check.
std::optional<double> ParseRealWith(std::string t) {
  if (t.size() > 1 && t[0] == '+') t.erase(0, 1);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Tried as written first, then with every comma turned into a dot, so "1.5" and "1,5" both give
// 1.5.
std::optional<double> ParseReal(std::string_view t) {
  if (auto v = ParseRealWith(std::string(t))) return v;
  std::string comma(t);
  std::replace(comma.begin(), comma.end(), ',', '.');
  return ParseRealWith(comma);
}

// Saturates instead of wrapping: 40000000 minutes times 60 is 2400000000, which comes back as
// 2147483647.
int ClampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Stores `text` typed; false when it does not parse (the caller then stores the default).
bool Store(const SettingDef& def, std::string_view text, TSettings& settings) {
  // The std::get calls below assume the row's type matches its member (Flag bool, Integer and Byte
  // int, Word32 uint32_t, Real double, Text string); a mismatched row throws
  // std::bad_variant_access.
  const SettingField field = def.field(settings);
  switch (def.type) {
    case SettingType::Integer:
    case SettingType::Flag: {
      const auto v = ParseDecimal(text);
      if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return false;
      // Flags read the same decimal text as integers: "0" is off, "1", "2" or "-1" are on, and
      // "yes" does not parse, so the caller stores the default.
      if (def.type == SettingType::Flag) {
        *std::get<bool*>(field) = *v != 0;
      } else {
        *std::get<int*>(field) = static_cast<int>(*v);
      }
      return true;
    }
    case SettingType::Byte: {
      // Decimal or hex up to 255: "0x5A" and "90" store the same value, "0x100" fails.
      const auto v = ParseUnsigned(text);
      if (!v || *v > 0xFF) return false;
      *std::get<int*>(field) = static_cast<int>(*v);
      return true;
    }
    case SettingType::Word32: {
      const auto v = ParseUnsigned(text);
      if (!v || *v > 0xFFFFFFFFu) return false;
      *std::get<uint32_t*>(field) = static_cast<uint32_t>(*v);
      return true;
    }
    case SettingType::Real: {
      const auto v = ParseReal(text);
      if (!v) return false;
      *std::get<double*>(field) = *v;
      return true;
    }
    // Text never fails, so a key written with an empty value stays empty instead of taking the
    // default.
    case SettingType::Text:
      *std::get<std::string*>(field) = std::string(text);
      return true;
  }
  return false;
}

// Brings an Integer value outside the row's bounds to the nearer end; the note says so.
std::optional<std::string> KeepInBounds(const SettingDef& def, TSettings& settings) {
  // Only Integer rows with limits are held. Example: MaxClients=100000 against 1..65536 becomes
  // 65536, with the note "Setting [adv] MaxClients=100000 is outside 1..65536; 65536 is used".
  if (def.type != SettingType::Integer || !def.bounds.Limits()) return std::nullopt;
  int& value = *std::get<int*>(def.field(settings));
  const int kept = std::clamp(value, def.bounds.min, def.bounds.max);
  if (kept == value) return std::nullopt;
  std::string note = fmt::format("Setting [{}] {}={} is outside {}..{}; {} is used", def.section, def.key, value,
                                 def.bounds.min, def.bounds.max, kept);
  value = kept;
  return note;
}

// Runs after Store and KeepInBounds, so a rule sees the bounded value; GuardModeClamp reads
// ExtGuard, which is correct only because the [ext] guard row comes before [guard] Mode in the
// table.
void ApplyRule(const SettingDef& def, TSettings& settings) {
  const SettingField field = def.field(settings);
  switch (def.rule) {
    case SettingRule::None:
      break;
    case SettingRule::Sanitize: {
      std::string& s = *std::get<std::string*>(field);
      s = SanitizeText(s);
      break;
    }
    case SettingRule::ZeroIsEmpty: {
      std::string& s = *std::get<std::string*>(field);
      if (s == "0") s.clear();
      break;
    }
    // Keeps only digits and commas and wraps them in commas: "3, 7x" becomes ",3,7,", and an empty
    // value becomes ",,", the record's default.
    case SettingRule::TestServerList: {
      std::string& s = *std::get<std::string*>(field);
      std::string kept = ",";
      for (char ch : s) {
        if ((ch >= '0' && ch <= '9') || ch == ',') kept += ch;
      }
      s = kept + ",";
      break;
    }
    // Lower-cased first, so "TRUE" also becomes "*" and "False" empty.
    case SettingRule::AddressMasks: {
      std::string& s = *std::get<std::string*>(field);
      s = ToLower(s);
      if (s == "1" || s == "true") s = "*";
      if (s == "0" || s == "false") s.clear();
      break;
    }
    case SettingRule::MinutesToSeconds: {
      int& v = *std::get<int*>(field);
      v = ClampToInt(int64_t{v} * 60);
      break;
    }
    // A period of 1 is read as 90 seconds and a negative one as off; 300 stays 300.
    case SettingRule::ReloadPeriod: {
      int& v = *std::get<int*>(field);
      if (v == 1) v = 90;
      if (v < 0) v = 0;
      break;
    }
    // Only with the guard on: Mode=5 becomes 0 then, but stays 5 while [ext] guard is off.
    case SettingRule::GuardModeClamp: {
      int& v = *std::get<int*>(field);
      if (settings.ExtGuard && (v < 0 || v > 2)) v = 0;
      break;
    }
    case SettingRule::TableName: {
      std::string& s = *std::get<std::string*>(field);
      s = SanitizeText(s);
      if (s.empty()) s = "server";
      break;
    }
  }
}

// The table's names, lower-cased once: every read of a file looks up each row
// and checks each of the file's keys against them.
struct TableNames {
  // ids[i] belongs to table row i, so ApplySettings reaches each row's id by position.
  std::vector<std::string> ids;  // per row, in table order
  std::set<std::string> sections;
  std::set<std::string> keys;
};

const TableNames& KnownNames() {
  // A function-local static, built once on the first call; the language makes that construction
  // thread-safe, and the table never changes afterwards.
  static const TableNames names = [] {
    TableNames n;
    for (const SettingDef& def : SettingsTable()) {
      n.ids.push_back(Id(def.section, def.key));
      n.sections.insert(ToLower(def.section));
      n.keys.insert(n.ids.back());
    }
    return n;
  }();
  return names;
}

}  // namespace

// Cuts one line at a time off the front of the view; every line, blank or comment, is counted, so
// the line numbers in the notes match an editor's.
IniFile IniFile::Parse(std::string_view text) {
  IniFile file;
  // A leading UTF-8 byte-order mark is dropped so a first "[Main]" line still starts with '['.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string section;
  bool inSection = false;
  // std::map nodes do not move when later keys are inserted, so this pointer into values_ stays
  // valid.
  std::string* continued = nullptr;  // value the next indented line would extend
  int lineNo = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view raw = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++lineNo;
    const std::string_view line = Trim(raw);
    const auto problem = [&](std::string_view what) {
      file.problems_.push_back(fmt::format("Line {} of Korvex.ini {}: {}", lineNo, what, SanitizeText(line)));
    };
    if (line.empty() || line[0] == ';' || line[0] == '#') {
      continued = nullptr;
      continue;
    }
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without ']' is reported but still opens a section: "[db" opens [db].
      if (close == std::string_view::npos) problem("has no closing ']'");
      section = std::string(Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
      inSection = true;
      continued = nullptr;
      continue;
    }
    const size_t eq = line.find('=');
    const bool indented = raw[0] == ' ' || raw[0] == '\t';
    // Only an indented line without '=' continues: "  abcd" after "BlowfishKey=1234" makes the
    // value "1234\nabcd"; an indented line with '=' starts a new key.
    if (eq == std::string_view::npos && indented && continued) {
      *continued += '\n';
      *continued += line;
      continue;
    }
    continued = nullptr;
    if (eq == std::string_view::npos) {
      problem("is not understood and was skipped");
      continue;
    }
    const std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key.empty()) {
      problem("has no key name and was skipped");
      continue;
    }
    if (!inSection) {
      problem("stands before any section and was skipped");
      continue;
    }
    // One matching pair only: "'a;b'" gives a;b, while a value opened by '"' and closed by '\''
    // keeps both quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    const auto [it, inserted] = file.values_.emplace(Id(section, key), std::string(value));
    if (!inserted) {
      file.problems_.push_back(fmt::format("Setting [{}] {} appears again in Korvex.ini; the first value is used",
                                           SanitizeText(section), SanitizeText(key)));
      // continued stays null here, so indented lines after a repeated key are reported as not
      // understood instead of extending the first value.
      continue;
    }
    file.entries_.push_back({section, std::string(key)});
    continued = &it->second;
  }
  return file;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  return Find(Id(section, key));
}

std::optional<std::string> IniFile::Find(const std::string& id) const {
  const auto it = values_.find(id);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ApplySettings(const IniFile& file, TSettings& settings) {
  const TableNames& names = KnownNames();
  // An older place of a setting counts as known only where it was read.
  std::set<std::string> fallbackSections, fallbackKeys;
  std::vector<std::string> outOfBounds;
  size_t row = 0;
  for (const SettingDef& def : SettingsTable()) {
    std::optional<std::string> raw = file.Find(names.ids[row++]);
    // An empty primary value also falls back: "[ZarnJ] IP=" with "[Main] ZarnJ=1" takes 1. The
    // fallback names count as known whenever they were tried, so a file that still uses the older
    // place draws no unknown-setting note.
    if (def.fallbackSection && (!raw || raw->empty())) {
      raw = file.Get(def.fallbackSection, def.fallbackKey);
      fallbackSections.insert(ToLower(def.fallbackSection));
      fallbackKeys.insert(Id(def.fallbackSection, def.fallbackKey));
    }
    // A missing key and one that does not parse both get the row's default text, read by Store in
    // the same way.
    if (!raw || !Store(def, *raw, settings)) Store(def, def.defaultText, settings);
    if (std::optional<std::string> note = KeepInBounds(def, settings)) outOfBounds.push_back(std::move(*note));
    ApplyRule(def, settings);
  }

  // Notes come in a fixed order: lines not understood, then values out of bounds, then unknown
  // names.
  std::vector<std::string> notes = file.Problems();
  notes.insert(notes.end(), outOfBounds.begin(), outOfBounds.end());
  std::set<std::string> reportedSections;
  for (const IniFile::Entry& e : file.Entries()) {
    const std::string section = ToLower(e.section);
    const std::string id = Id(e.section, e.key);
    // A section "[Foo]" with three keys gives one "Unknown section [Foo]" note; "[Main]
    // Colour=red" gives "Unknown setting [Main] Colour". Entries holds each key once, so an
    // unknown key is noted once.
    if (!names.sections.contains(section) && !fallbackSections.contains(section)) {
      if (reportedSections.insert(section).second) {
        notes.push_back(fmt::format("Unknown section [{}] in Korvex.ini", SanitizeText(e.section)));
      }
    } else if (!names.keys.contains(id) && !fallbackKeys.contains(id)) {
      notes.push_back(
          fmt::format("Unknown setting [{}] {} in Korvex.ini", SanitizeText(e.section), SanitizeText(e.key)));
    }
  }
  return notes;
}

std::vector<std::string> ReadSettingsFile(const std::string& path, TSettings& settings, SettingsFileState* state) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is the normal first run; one that exists but cannot be read is worth a line.
    std::vector<std::string> notes = ApplySettings(IniFile{}, settings);
    // The error_code form does not throw; a failed check counts as no file, giving Missing.
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (exists) notes.push_back("Korvex.ini cannot be read; defaults are used");
    if (state) *state = exists ? SettingsFileState::Unreadable : SettingsFileState::Missing;
    return notes;
  }
  if (state) *state = SettingsFileState::Read;
  // One byte beyond the limit is asked for: a count above kMaxFileSize shows the file is larger,
  // e.g. a 2 MiB file yields 1 MiB plus one byte and is cut to 1 MiB, possibly inside a line.
  std::string text(kMaxFileSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  const bool tooLarge = text.size() > kMaxFileSize;
  if (tooLarge) text.resize(kMaxFileSize);
  std::vector<std::string> notes = ApplySettings(IniFile::Parse(text), settings);
  if (tooLarge) notes.push_back("Korvex.ini is larger than 1 MiB; only its first 1 MiB was read");
  return notes;
}

}  // namespace korvex
