// The process's limit of open files (RLIMIT_NOFILE): every connection the
// tables hold is one. Raised at start-up as far as the tables need and the
// hard limit (the service manager's LimitNOFILE) allows.
#pragma once

#include <cstdint>

namespace korvex {

struct OpenFilesLimit {
  uint64_t before = 0;  // the soft limit found
  uint64_t now = 0;     // the soft limit after the raise
  uint64_t hard = 0;    // the ceiling it may not pass
};

// Raises the soft limit to `wanted` or to the hard limit, whichever is lower;
// never lowers it.
OpenFilesLimit RaiseOpenFilesLimit(uint64_t wanted);

}  // namespace korvex
