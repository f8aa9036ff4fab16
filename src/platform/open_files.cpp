// RLIMIT_NOFILE.
#include "platform/open_files.h"

#include <sys/resource.h>

#include <algorithm>

namespace korvex {

// When getrlimit fails, the result is value-initialised, so before, now and hard all read 0.
OpenFilesLimit RaiseOpenFilesLimit(uint64_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  OpenFilesLimit result{limit.rlim_cur, limit.rlim_cur, limit.rlim_max};
  // The target is the hard limit when that limit is finite and no higher than `wanted`, and
  // `wanted` otherwise. For example, with soft 1024, hard 4096 and wanted 10000 the target is
  // 4096; with an unlimited hard limit it is 10000.
  const rlim_t target = limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max ? wanted : limit.rlim_max;
  if (target <= limit.rlim_cur) return result;
  limit.rlim_cur = target;
  // If setrlimit fails, now stays at the soft limit that was found.
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) result.now = target;
  return result;
}

ConnectionRoom ShareOpenFiles(uint64_t limit, uint64_t own, int maxClients, int maxWorlds) {
  const uint64_t room = limit > own ? limit - own : 0;
  const uint64_t asked = static_cast<uint64_t>(std::max(maxClients, 0)) + static_cast<uint64_t>(std::max(maxWorlds, 0));
  if (room >= asked) return {maxClients, maxWorlds, false};
  // For example, limit 1024 and own 24 leave room 1000, but 2000 clients and 50 worlds are asked
  // for. Worlds get clamp(250, 1, 50) = 50 and clients get clamp(950, 1, 2000) = 950, with capped
  // set.
  const uint64_t worlds = std::clamp<uint64_t>(room / 4, 1, static_cast<uint64_t>(std::max(maxWorlds, 1)));
  const uint64_t clients = std::clamp<uint64_t>(room > worlds ? room - worlds : 1, 1,
                                                static_cast<uint64_t>(std::max(maxClients, 1)));
  return {static_cast<int>(clients), static_cast<int>(worlds), true};
}

}  // namespace korvex
