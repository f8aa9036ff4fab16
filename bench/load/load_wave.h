// A login wave: many players connecting within a second, one full dialogue
// each, as after a world comes back up. Each client has its own address and
// account; with --rtt-ms each request waits a round trip first, so the daemon
// holds every connection for several round trips.
#pragma once

#include "load_options.h"
#include "load_runner.h"

namespace korvex::load {

struct WaveResult {
  PhaseResult phase;         // lastEndSeconds: from the first connect to the end of the last dialogue
  int peakDescriptors = -1;  // the daemon's open descriptors at most, sampled during the wave; -1 unknown
};

// options.wave clients; client i starts i/N of options.waveSpreadMs after the
// first, waits options.rttMs before each request, and runs one dialogue.
WaveResult RunWave(const LoadOptions& options);

}  // namespace korvex::load
