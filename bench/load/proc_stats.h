// A process's CPU time and memory as /proc shows them (Linux).
#pragma once

#include <optional>

namespace korvex::load {

struct ProcStats {
  double cpuSeconds = 0;  // user + system
  double peakRssMiB = 0;  // VmHWM
  double rssMiB = 0;      // VmRSS
};

// Nothing when the process does not exist or /proc cannot be read.
std::optional<ProcStats> ReadProcStats(int pid);

}  // namespace korvex::load
