// The printed report of a load run: per phase the rate, latency percentiles
// per dialogue and per step, failures by reason; then the daemon's CPU and
// memory, the RSA bound and the summary table against the targets.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "load_runner.h"
#include "proc_stats.h"

namespace korvex::load {

struct PhaseReport {
  std::string title;
  PhaseResult result;
  std::optional<double> daemonCpuSeconds;  // spent during the phase
};

void PrintPhase(std::ostream& out, const PhaseReport& phase);

struct RunSummary {
  int clients = 0;
  double rate = 0;  // paced dialogue starts per second; 0 = closed loop
  const PhaseReport* full = nullptr;
  const PhaseReport* handshake = nullptr;  // may be null
  const PhaseReport* paced = nullptr;      // the paced phase after the full one; may be null
  double pacedRate = 0;                    // its dialogue starts per second
  double rsaOpsPerSecond = 0;
  std::optional<ProcStats> daemon;  // at the end of the run
  double startupMs = -1;            // < 0: not measured
  double rssTargetMiB = 32;         // what the daemon's peak RSS should stay below
  // With argon2id: the hash's one-core rate, and a few clients' handshakes
  // alone and then beside the closed-loop logins of the others.
  double argon2HashesPerSecond = 0;  // 0: not measured
  const PhaseReport* handshakeAlone = nullptr;
  const PhaseReport* handshakeBeside = nullptr;
  const PhaseReport* loginsBeside = nullptr;
};

void PrintSummary(std::ostream& out, const RunSummary& summary);

// The two runs of a login wave: with no wait, and with each request a round trip away.
struct WaveSummary {
  int clients = 0;
  int spreadMs = 0;
  int rttMs = 0;
  const PhaseReport* noWait = nullptr;
  const PhaseReport* distant = nullptr;
  int peakDescriptors = -1;  // over both runs; -1 unknown
  std::optional<ProcStats> daemon;
};

void PrintWaveSummary(std::ostream& out, const WaveSummary& summary);

// The lock phase: handshakes before, during and after the window in which the
// lock command ran (seconds from the phase start), and the logins beside them.
struct LockSummary {
  const PhaseReport* handshake = nullptr;
  const PhaseReport* full = nullptr;
  double lockStartSeconds = -1;  // < 0: the command never ran
  double lockEndSeconds = -1;
  double phaseSeconds = 0;
  int commandStatus = -1;
  bool commandOverran = false;
};

void PrintLockSummary(std::ostream& out, const LockSummary& summary);

// The daemon's CPU time per completed dialogue (refused-as-asked included), in
// microseconds; nothing when the CPU time was not measured or nothing completed.
std::optional<double> DaemonCpuMicrosPerDialogue(const PhaseReport& phase);

// Completed dialogues (refused-as-asked included) per second of the phase.
double Rate(const PhaseResult& result);
// The same up to the last of them: failed dialogues waiting out their time-out
// at the end of a phase do not count against it.
double RateWhileEnding(const PhaseResult& result);

}  // namespace korvex::load
