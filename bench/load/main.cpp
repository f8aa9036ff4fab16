// korvex-load: concurrent game-client logins against a running korvexd, with
// an emulator world connected, measured against the RSA bound (and, when the
// daemon stores passwords as argon2id, against the hash's).
// Exit codes: 0 no unrequested failure, 1 some dialogue failed, 2 the run could not start.
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <optional>

#include "argon2_bound.h"
#include "load_lock.h"
#include "load_options.h"
#include "load_report.h"
#include "load_runner.h"
#include "load_wave.h"
#include "load_world.h"
#include "proc_stats.h"
#include "rsa_bound.h"

namespace {

using namespace korvex::load;

// The daemon's CPU time is read before and after the run. The difference is stored only if both
// reads succeed, so with pid 0 or a vanished process the report has none. Client setup inside
// `run` counts towards it.
template <typename Run>
PhaseReport MeasureRun(const LoadOptions& options, const std::string& title, Run&& run) {
  const auto before = ReadProcStats(options.pid);
  // run() is evaluated between the two reads, because aggregate initialisation happens in
  // declaration order.
  PhaseReport report{title, run(), std::nullopt};
  const auto after = ReadProcStats(options.pid);
  if (before && after) report.daemonCpuSeconds = after->cpuSeconds - before->cpuSeconds;
  return report;
}

PhaseReport Measure(const LoadOptions& options, const std::string& title, DialogueKind kind, PhaseLimit limit) {
  return MeasureRun(options, title, [&] { return RunPhase(options, kind, limit); });
}

// The wave twice, with no wait and then with the round trip; exit code as main's.
int RunWaves(const LoadOptions& options, const LoadWorld& world) {
  WaveSummary summary;
  summary.clients = options.wave;
  summary.spreadMs = options.waveSpreadMs;
  summary.rttMs = options.rttMs;
  // The peak is the maximum over both waves. It stays -1 if neither sampler saw a descriptor
  // count.
  int peak = -1;
  const auto wave = [&](int rttMs) {
    // Each wave gets its own copy of the options with only rttMs changed. The first call passes 0.
    LoadOptions waveOptions = options;
    waveOptions.rttMs = rttMs;
    const std::string title =
        fmt::format("wave of {} clients within {} ms, {}", options.wave, options.waveSpreadMs,
                    rttMs > 0 ? fmt::format("each request {} ms away", rttMs) : std::string("no wait"));
    PhaseReport report = MeasureRun(waveOptions, title, [&] {
      WaveResult result = RunWave(waveOptions);
      peak = std::max(peak, result.peakDescriptors);
      return result.phase;
    });
    PrintPhase(std::cout, report);
    return report;
  };
  const PhaseReport noWait = wave(0);
  // If options.rttMs is 0, this second wave runs the same way as the first.
  const PhaseReport distant = wave(options.rttMs);
  if (!world.Linked()) std::cout << "  the daemon closed the world server's connection during the run\n";
  // These pointers refer to locals that outlive PrintWaveSummary.
  summary.noWait = &noWait;
  summary.distant = &distant;
  summary.peakDescriptors = peak;
  summary.daemon = ReadProcStats(options.pid);
  PrintWaveSummary(std::cout, summary);
  // Any failure in either wave, or losing the world's connection, gives exit code 1.
  const bool failed =
      noWait.result.tally.FailureCount() > 0 || distant.result.tally.FailureCount() > 0 || !world.Linked();
  return failed ? 1 : 0;
}

// The lock phase alone; exit code as main's. Logins may fail while the lock
// holds the tables they need; a handshake needs none and must not.
int RunLock(const LoadOptions& options, const LoadWorld& world) {
  // The lock phase's reports carry no daemon CPU time.
  const LockPhaseResult result = RunLockPhase(options);
  const PhaseReport handshake{fmt::format("lock phase, handshake only, {} clients", options.besideClients),
                              result.handshake, std::nullopt};
  // The full clients are whatever is left after the handshake clients, clamped at 0.
  const PhaseReport full{fmt::format("lock phase, full dialogue, {} clients beside them",
                                     std::max(0, options.clients - options.besideClients)),
                         result.full, std::nullopt};
  PrintPhase(std::cout, handshake);
  PrintPhase(std::cout, full);
  if (!world.Linked()) std::cout << "  the daemon closed the world server's connection during the run\n";
  LockSummary summary;
  summary.handshake = &handshake;
  summary.full = &full;
  summary.lockStartSeconds = result.lockStartSeconds;
  summary.lockEndSeconds = result.lockEndSeconds;
  summary.phaseSeconds = options.lockPhaseSeconds;
  summary.commandStatus = result.commandStatus;
  summary.commandOverran = result.commandOverran;
  PrintLockSummary(std::cout, summary);
  // Failed logins do not affect the exit code. Only the command's status, handshake failures and
  // the world's link do.
  const bool commandFailed = result.commandStatus != 0;
  return commandFailed || handshake.result.tally.FailureCount() > 0 || !world.Linked() ? 1 : 0;
}

}  // namespace

// Exit code 2 is returned if the measured process is missing, the world cannot start, or an
// exception is thrown.
int main(int argc, char** argv) {
  LoadOptions options;
  // A non-negative code from the parser ends the run at once with that code.
  if (const int code = ParseLoadOptions(argc, argv, options); code >= 0) return code;
  try {
    // With pid 0 or less nothing is measured, so no process check is made.
    if (options.pid > 0 && !ReadProcStats(options.pid)) {
      std::cerr << "korvex-load: no process " << options.pid << " to measure\n";
      return 2;
    }
    // The world is registered before any phase, so that play requests can reach PlayOk.
    LoadWorld world(options);
    if (const std::string error = world.Start(); !error.empty()) {
      std::cerr << "korvex-load: " << error << "\n";
      return 2;
    }
    // Wave mode takes precedence over lock mode, and each replaces the normal run entirely.
    if (options.wave > 0) return RunWaves(options, world);
    if (!options.lockCommand.empty()) return RunLock(options, world);
    // The bounds first, while nothing else of ours runs.
    const double rsa = RsaPrivateOpsPerSecond(options.rsaSeconds);
    const korvex::Argon2Cost argon2Cost{static_cast<uint32_t>(options.argon2MemoryKiB),
                                        static_cast<uint32_t>(options.argon2Passes)};
    // 0 tells the summary that the hash rate was not measured.
    const double argon2 = options.argon2id ? Argon2idHashesPerSecond(argon2Cost, options.rsaSeconds) : 0;

    std::optional<PhaseReport> handshake;
    // A handshakeCount of 0 skips this phase. A negative value reuses the full phase's count.
    if (options.handshakeCount != 0) {
      const int count = options.handshakeCount < 0 ? options.count : options.handshakeCount;
      handshake = Measure(options, "handshake only (Init, RequestGuardAuth)", DialogueKind::HandshakeOnly,
                          PhaseLimit{count, options.seconds});
      PrintPhase(std::cout, *handshake);
    }
    const PhaseReport full = Measure(options, "full dialogue (Init, handshake, login, server list, play)",
                                     DialogueKind::Full, PhaseLimit{options.count, options.seconds});
    PrintPhase(std::cout, full);

    // The latency of an ordinary load: dialogues started at a steady share of
    // the rate the closed loop reached.
    std::optional<PhaseReport> paced;
    // For example, a full phase at 400/s with pacedShare 0.5 gives 200/s. With pacedSeconds 10 the
    // count is 2000, and the time bound is 2 * 10 + 5 = 25 s when timeoutMs is 5000, so normally
    // the count ends the phase first. The paced phase runs only when the main run was closed loop.
    const double pacedRate = options.pacedShare * Rate(full.result);
    if (options.rate == 0 && pacedRate > 0) {
      LoadOptions pacedOptions = options;
      pacedOptions.rate = pacedRate;
      // At least one dialogue is run, even when the rate times the duration rounds down to 0.
      const int count = std::max(1, static_cast<int>(pacedRate * options.pacedSeconds));
      paced = Measure(pacedOptions, fmt::format("paced full dialogue at {:.0f}/s", pacedRate), DialogueKind::Full,
                      PhaseLimit{count, options.pacedSeconds * 2 + options.timeoutMs / 1000.0});
      PrintPhase(std::cout, *paced);
    }
    // The hash runs on the workers, never on the thread that serves the
    // sockets: a few clients' handshakes, alone and beside closed-loop logins.
    std::optional<PhaseReport> handshakeAlone, handshakeBeside, loginsBeside;
    if (options.argon2id) {
      LoadOptions few = options;
      // The few handshake clients are besideClients, capped at the total number of clients.
      few.clients = std::min(options.besideClients, options.clients);
      handshakeAlone = Measure(few, fmt::format("handshake only, {} clients alone", few.clients),
                               DialogueKind::HandshakeOnly, PhaseLimit{0, options.besideSeconds});
      PrintPhase(std::cout, *handshakeAlone);
      // The mixed phase reuses the same number of handshake clients, with the rest running full
      // logins. It is not wrapped in MeasureRun, so no CPU time is recorded for it.
      const MixedResult mixed = RunMixedPhase(options, few.clients, options.besideSeconds);
      handshakeBeside = PhaseReport{fmt::format("handshake only, the same {} clients beside the logins", few.clients),
                                    mixed.handshake, std::nullopt};
      loginsBeside = PhaseReport{fmt::format("full dialogue, {} clients beside them", options.clients - few.clients),
                                 mixed.full, std::nullopt};
      PrintPhase(std::cout, *handshakeBeside);
      PrintPhase(std::cout, *loginsBeside);
    }
    if (!world.Linked()) std::cout << "  the daemon closed the world server's connection during the run\n";

    RunSummary summary;
    summary.clients = options.clients;
    summary.rate = options.rate;
    summary.full = &full;
    // These pointers refer to the optionals in main's scope, which outlive PrintSummary.
    summary.handshake = handshake ? &*handshake : nullptr;
    summary.paced = paced ? &*paced : nullptr;
    summary.pacedRate = pacedRate;
    summary.rsaOpsPerSecond = rsa;
    summary.daemon = ReadProcStats(options.pid);
    summary.startupMs = options.startupMs;
    if (options.argon2id) {
      // Each worker holds one hash's memory at most, beside what the daemon needs anyway.
      summary.rssTargetMiB = 32 + options.daemonWorkers * options.argon2MemoryKiB / 1024.0;
      summary.argon2HashesPerSecond = argon2;
      // These optionals were all filled in the argon2id block above, so dereferencing them here is
      // valid.
      summary.handshakeAlone = &*handshakeAlone;
      summary.handshakeBeside = &*handshakeBeside;
      summary.loginsBeside = &*loginsBeside;
    }
    PrintSummary(std::cout, summary);
    // The run fails if the world's link was lost, if any optional phase that ran had a failure, or
    // if the full phase had a failure.
    bool failed = !world.Linked();
    for (const std::optional<PhaseReport>* phase :
         {&handshake, &paced, &handshakeAlone, &handshakeBeside, &loginsBeside}) {
      if (*phase && (*phase)->result.tally.FailureCount() > 0) failed = true;
    }
    failed = failed || full.result.tally.FailureCount() > 0;
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "korvex-load: " << e.what() << "\n";
    return 2;
  }
}
