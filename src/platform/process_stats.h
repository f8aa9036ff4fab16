// What the kernel says about this process, for the dashboards: start time,
// CPU time, resident memory and descriptors. Read from /proc; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace korvex {

struct ProcessFigures {
  double startTimeSeconds = 0;  // since the Unix epoch
  double cpuSeconds = 0;        // user and system
  uint64_t residentBytes = 0;
  uint64_t virtualBytes = 0;
  uint64_t openFds = 0;
  uint64_t maxFds = 0;
};

// Nothing when /proc cannot be read.
std::optional<ProcessFigures> ReadProcessFigures();

}  // namespace korvex
