// /proc/<pid>/stat and /proc/<pid>/status readers.
#include "proc_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace korvex::load {
namespace {

// "VmHWM:     1234 kB" -> 1234.
std::optional<double> StatusKiB(const std::string& status, const std::string& key) {
  // Scans the status text line by line and returns the first line beginning with the key and a
  // colon that yields a number. The colon keeps a key from matching a longer key that merely
  // starts with it. A matching line whose value does not parse is passed over. The result is
  // nothing when no line qualifies.
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    // The stream skips the blanks after the colon and stops reading at " kB", so "VmHWM:     1234
    // kB" yields 1234.
    std::istringstream value(line.substr(key.size() + 1));
    double kib = 0;
    if (value >> kib) return kib;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcStats> ReadProcStats(int pid) {
  // Zero and negative ids are rejected before any path is built.
  if (pid <= 0) return std::nullopt;
  const std::string base = "/proc/" + std::to_string(pid) + "/";
  std::ifstream statFile(base + "stat");
  std::string stat;
  if (!std::getline(statFile, stat)) return std::nullopt;
  // The command name may hold blanks and parentheses: fields count from the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // The offset close + 2 steps over the ')' and the blank after it, so the first token read is the
  // state, numbered 3.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // After the name: state(3) ... utime is field 14, stime 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stod(field);
    if (number == 15) stime = std::stod(field);
  }
  std::ifstream statusFile(base + "status");
  std::stringstream status;
  status << statusFile.rdbuf();
  const auto hwm = StatusKiB(status.str(), "VmHWM");
  const auto rss = StatusKiB(status.str(), "VmRSS");
  // Both figures are required; a status file that lacks either one gives nothing.
  if (!hwm || !rss) return std::nullopt;
  // The times are counted in clock ticks. With 100 ticks per second, 250 user plus 50 system ticks
  // gives 3 seconds, and 2048 kB gives 2 MiB.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return ProcStats{(utime + stime) / ticks, *hwm / 1024.0, *rss / 1024.0};
}

}  // namespace korvex::load

namespace korvex::load {

std::optional<int> OpenDescriptors(int pid) {
  if (pid <= 0) return std::nullopt;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return std::nullopt;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Skipping names that begin with '.' drops "." and "..", so each remaining entry counts one
    // descriptor. When pid is the caller's own, the descriptor opendir holds is counted too.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace korvex::load
