// List files: line rules, loading, AddToBlack and the hot-list snapshots.
#include "guard/list_files.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/date_time.h"
#include "base/text.h"

namespace korvex {
namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

FilePtr OpenFile(const std::string& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode), &std::fclose);
}

bool IsBlankOrControl(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Calls `onEntry` for every entry of an open list file. CR, LF and CR LF all end
// a line. Throws when the stream reports a read error.
template <class OnEntry>
void ReadEntries(FILE* file, const std::string& path, OnEntry onEntry) {
  std::string line;
  auto flush = [&] {
    std::string entry = ReduceListLine(line);
    line.clear();
    if (!entry.empty()) onEntry(std::move(entry));
  };
  for (int ch; (ch = std::fgetc(file)) != EOF;) {
    if (ch == '\r' || ch == '\n') {
      flush();
    } else {
      line += static_cast<char>(ch);
    }
  }
  if (std::ferror(file)) {
    flush();
    throw std::runtime_error("read error in " + path);
  }
  flush();
}

template <class List>
void LoadInto(const std::string& path, List& list, EventLog& log, bool quiet) {
  // The new entries are built aside and swapped in whole: Black IPs is matched
  // by the listener thread meanwhile and must never be seen half-loaded.
  FilePtr file = OpenFile(path, "rb");
  if (!file) {
    list.Clear();
    if (!quiet) log.WriteLog(fmt::format("File not found: '{}'", BaseName(path)), kLogError);
    return;
  }
  std::vector<std::string> entries;
  try {
    ReadEntries(file.get(), path, [&](std::string entry) { entries.push_back(std::move(entry)); });
  } catch (...) {
    list.Assign(std::move(entries));
    throw;
  }
  list.Assign(std::move(entries));
  if (!quiet) log.WriteLog(fmt::format("Loaded: '{}'", BaseName(path)), kLogNotice);
}

}  // namespace

std::string ReduceListLine(std::string_view line) {
  line = line.substr(0, line.find(';'));
  while (!line.empty() && IsBlankOrControl(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlankOrControl(line.back())) line.remove_suffix(1);
  return ToLower(line);
}

void LoadListFile(const std::string& path, AccessList& list, EventLog& log, bool quiet) {
  LoadInto(path, list, log, quiet);
}

void LoadListFile(const std::string& path, BlackIpList& list, EventLog& log, bool quiet) {
  LoadInto(path, list, log, quiet);
}

void LoadAccessLists(AccessLists& lists, const TSettings& settings, const std::string& programDir, EventLog& log,
                     bool quiet) {
  LoadListFile(programDir + kBlackIpsFile, lists.BlackIps, log, quiet);
  if (settings.ExtGuard) {
    LoadListFile(programDir + kBlackHKeysFile, lists.BlackHKeys, log, quiet);
    LoadListFile(programDir + kWhiteIdsFile, lists.WhiteIds, log, quiet);
  }
  LoadListFile(programDir + kTestIdsFile, lists.TestIds, log, quiet || !settings.Test);
}

void AddToBlack(const TClient& client, const std::string& programDir, const Clock& clock, EventLog& log) {
  try {
    const std::string path = programDir + kBlackHKeysFile;
    // The key and the comment fields come from the session; keep line breaks
    // and ';' out of them so one call can only ever add its own entry.
    std::string key = SanitizeText(client.Guard.hKey);
    for (char& ch : key) {
      if (ch == ';') ch = '?';
    }
    const std::string wanted = ReduceListLine(key);
    std::string separator;
    {
      FilePtr in = OpenFile(path, "rb");
      if (!in) throw std::runtime_error("cannot open " + path);
      bool present = false;
      ReadEntries(in.get(), path, [&](std::string entry) { present = present || entry == wanted; });
      if (present) return;
      // An operator's last line without a line break would otherwise swallow
      // the new key into its own entry.
      if (std::fseek(in.get(), -1, SEEK_END) == 0) {
        const int last = std::fgetc(in.get());
        if (last != '\r' && last != '\n') separator = "\r\n";
      }
    }
    const std::string line = fmt::format("{}{} ; ID={}, IP={} ({})\r\n", separator, key, SanitizeText(client.Account),
                                         SanitizeText(client.Ip), FormatShortDateTime(clock.Now()));
    FilePtr out = OpenFile(path, "ab");
    if (!out) throw std::runtime_error("cannot append to " + path);
    if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size()) throw std::runtime_error("write failed");
    if (std::fclose(out.release()) != 0) throw std::runtime_error("close failed");
    log.WriteLog("New black hKey " + key, kLogNotice);
  } catch (...) {
    log.ReportError("AddToBlack", 0);
  }
}

void WriteListFile(const std::string& path, const AccessList& list) {
  FilePtr out = OpenFile(path, "wb");
  if (!out) throw std::runtime_error("cannot create " + path);
  for (const std::string& entry : list.Entries()) {
    const std::string line = entry + "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size()) throw std::runtime_error("write failed");
  }
  if (std::fclose(out.release()) != 0) throw std::runtime_error("close failed");
}

void DeleteHotListFiles(const std::string& programDir) {
  std::remove((programDir + kHotHKeysFile).c_str());
  std::remove((programDir + kHotIdsFile).c_str());
}

}  // namespace korvex
