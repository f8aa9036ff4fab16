// Reading Korvex.ini into TSettings, driven by the settings table. Sections and
// keys ignore case, the first of two equal keys counts, and anything the table
// does not know is reported rather than silently dropped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

namespace korvex {

// A parsed settings file. Only whole lines starting with ';' or '#' are
// comments: a ';' inside a value is part of it (passwords and connection
// strings may hold one). An indented line without '=' continues the value
// above it, joined with a line feed.
class IniFile {
 public:
  static IniFile Parse(std::string_view text);

  // The value of a key as written (blanks around it and one pair of enclosing
  // quotes removed), or nothing when the file lacks it.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  struct Entry {
    std::string section;  // as written
    std::string key;      // as written
  };
  // Every distinct key in the order of the file.
  const std::vector<Entry>& Entries() const { return entries_; }
  // Lines that were not understood, already worded for the log.
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  friend std::vector<std::string> ApplySettings(const IniFile& file, TSettings& settings);
  // By the lower-cased "section\nkey".
  std::optional<std::string> Find(const std::string& id) const;

  std::map<std::string, std::string> values_;  // "section\nkey" lower-cased -> value
  std::vector<Entry> entries_;
  std::vector<std::string> problems_;
};

// Fills `settings` from the file: every key of the table in its order, the
// default where the file has none. Returns the level-2 notes for the log
// (unknown sections and keys, once each; lines not understood).
std::vector<std::string> ApplySettings(const IniFile& file, TSettings& settings);

enum class SettingsFileState { Read, Missing, Unreadable };

// Reads <path>; a missing file gives the defaults and no note. `state`, when
// given, learns whether there was a file to read.
std::vector<std::string> ReadSettingsFile(const std::string& path, TSettings& settings,
                                          SettingsFileState* state = nullptr);

}  // namespace korvex
