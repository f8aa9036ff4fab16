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

// The descriptors the process holds open now (/proc/PID/fd).
std::optional<int> OpenDescriptors(int pid);

}  // namespace korvex::load
