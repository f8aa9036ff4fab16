// Process figures from /proc/self and /proc/stat.
#include "platform/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace korvex {
namespace {

// The boot time in seconds since the epoch ("btime" of /proc/stat).
std::optional<uint64_t> BootTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("btime ", 0) == 0) return std::stoull(line.substr(6));
  }
  return std::nullopt;
}

uint64_t CountOpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  uint64_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // the directory's own descriptor
}

}  // namespace

std::optional<ProcessFigures> ReadProcessFigures() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  // Fields from 3 (state) on; we need 14 utime, 15 stime, 22 starttime, 23 vsize, 24 rss.
  std::string field;
  uint64_t utime = 0, stime = 0, start = 0, vsize = 0, rssPages = 0;
  for (int index = 3; index <= 24 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
    if (index == 22) start = std::stoull(field);
    if (index == 23) vsize = std::stoull(field);
    if (index == 24) rssPages = std::stoull(field);
  }
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const std::optional<uint64_t> boot = BootTime();
  if (!boot || ticks <= 0) return std::nullopt;

  ProcessFigures figures;
  figures.cpuSeconds = static_cast<double>(utime + stime) / ticks;
  figures.startTimeSeconds = static_cast<double>(*boot) + static_cast<double>(start) / ticks;
  figures.virtualBytes = vsize;
  figures.residentBytes = rssPages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  figures.openFds = CountOpenFds();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) figures.maxFds = limit.rlim_cur;
  return figures;
}

}  // namespace korvex
