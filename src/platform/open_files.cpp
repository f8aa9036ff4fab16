// RLIMIT_NOFILE.
#include "platform/open_files.h"

#include <sys/resource.h>

namespace korvex {

OpenFilesLimit RaiseOpenFilesLimit(uint64_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  OpenFilesLimit result{limit.rlim_cur, limit.rlim_cur, limit.rlim_max};
  const rlim_t target = limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max ? wanted : limit.rlim_max;
  if (target <= limit.rlim_cur) return result;
  limit.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) result.now = target;
  return result;
}

}  // namespace korvex
