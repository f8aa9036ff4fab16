// Text report of korvex-load.
#include "load_report.h"

#include <fmt/format.h>

namespace korvex::load {
namespace {

// Steps are printed in dialogue order, not the map's alphabetical order. The names must match
// those passed to Timed, and a step a phase never ran (a handshake-only phase has no login) is
// left out.
constexpr const char* kStepOrder[] = {"init", "handshake", "login", "server list", "play"};

std::string LatencyRow(const std::string& name, const LatencySummary& s) {
  // The count column is an integer; the four latencies are milliseconds with two decimals, each
  // right-aligned in eight characters.
  return fmt::format("  {:<12} {:>8} {:>8.2f} {:>8.2f} {:>8.2f} {:>8.2f}\n", name, s.count, s.p50, s.p90, s.p99, s.max);
}

// The verdict string for one target: "met" or "NOT met".
std::string Check(bool met) { return met ? "met" : "NOT met"; }

void Row(std::ostream& out, const std::string& name, const std::string& value, const std::string& target,
         const std::string& verdict) {
  // The same column widths as the header lines that PrintSummary, PrintWaveSummary and
  // PrintLockSummary write.
  out << fmt::format("  {:<44} {:>14}   {:<12} {}\n", name, value, target, verdict);
}

}  // namespace

// Refusals that were asked for count as served. For example, 950 completed and 50 refused in 20 s
// gives 50/s. A zero wall time gives 0 rather than a division by zero.
double Rate(const PhaseResult& r) {
  return r.wallSeconds > 0 ? static_cast<double>(r.tally.completed + r.tally.refusedAsAsked) / r.wallSeconds : 0;
}

// Divides the same count by the time the last dialogue ended instead of by the phase's wall time.
// For example, 1000 dialogues whose last one ended at 18.5 s give 54.1/s.
double RateWhileEnding(const PhaseResult& r) {
  return r.tally.lastEndSeconds > 0
             ? static_cast<double>(r.tally.completed + r.tally.refusedAsAsked) / r.tally.lastEndSeconds
             : 0;
}

// For example, 3.2 daemon CPU seconds over 1000 dialogues gives 3200 µs each. Returns nothing when
// the daemon's CPU was not measured or no dialogue got through.
std::optional<double> DaemonCpuMicrosPerDialogue(const PhaseReport& phase) {
  const uint64_t done = phase.result.tally.completed + phase.result.tally.refusedAsAsked;
  if (!phase.daemonCpuSeconds || done == 0) return std::nullopt;
  return *phase.daemonCpuSeconds * 1e6 / static_cast<double>(done);
}

void PrintPhase(std::ostream& out, const PhaseReport& phase) {
  const PhaseTally& t = phase.result.tally;
  // The header line gives the totals; its rate is the whole-phase Rate.
  out << fmt::format("== {}: {} dialogues in {:.2f} s: {} completed, {} refused as asked, {} failed; {:.1f}/s\n",
                     phase.title, t.Attempted(), phase.result.wallSeconds, t.completed, t.refusedAsAsked,
                     t.FailureCount(), Rate(phase.result));
  out << fmt::format("  the last of them ended after {:.2f} s: {:.1f}/s up to there\n", t.lastEndSeconds,
                     RateWhileEnding(phase.result));
  out << fmt::format("  {:<12} {:>8} {:>8} {:>8} {:>8} {:>8}   (milliseconds)\n", "step", "count", "p50", "p90", "p99",
                     "max");
  out << LatencyRow("dialogue", t.dialogue.Summarise());
  for (const char* step : kStepOrder) {
    // find on the map, so a missing step is skipped rather than inserted as an empty row.
    if (const auto it = t.steps.find(step); it != t.steps.end()) out << LatencyRow(step, it->second.Summarise());
  }
  if (t.failures.empty()) {
    out << "  failures: none\n";
  } else {
    out << "  failures by reason:\n";
    // Reasons are listed in the map's own order, each with its count on the left.
    for (const auto& [reason, count] : t.failures) out << fmt::format("    {:>6}  {}\n", count, reason);
  }
  if (phase.daemonCpuSeconds) {
    // CPU seconds divided by wall seconds. For example, 12 s over 20 s prints 60%; a daemon
    // running on several threads can pass 100%.
    const double share = phase.result.wallSeconds > 0 ? *phase.daemonCpuSeconds / phase.result.wallSeconds : 0;
    out << fmt::format("  daemon CPU: {:.2f} s ({:.0f}% of one core)", *phase.daemonCpuSeconds, share * 100);
    if (const auto perDialogue = DaemonCpuMicrosPerDialogue(phase)) {
      out << fmt::format(", {:.0f} µs per dialogue", *perDialogue);
    }
    out << "\n";
  }
}

// s.full is dereferenced without a check; the other phase pointers may be null.
void PrintSummary(std::ostream& out, const RunSummary& s) {
  const PhaseResult& full = s.full->result;
  const double loginRate = Rate(full);
  const LatencySummary latency = full.tally.dialogue.Summarise();
  // Both ratios are 0 when no RSA rate was measured, so nothing divides by zero.
  const double ratio = s.rsaOpsPerSecond > 0 ? loginRate / s.rsaOpsPerSecond : 0;
  const double ratioWhileEnding = s.rsaOpsPerSecond > 0 ? RateWhileEnding(full) / s.rsaOpsPerSecond : 0;
  out << fmt::format("== Summary ({} clients, {})\n", s.clients,
                     s.rate > 0 ? fmt::format("paced at {:g} dialogues/s", s.rate) : std::string("closed loop"));
  out << fmt::format("  {:<44} {:>14}   {:<12} {}\n", "figure", "value", "target", "");
  const auto row = [&out](const std::string& name, const std::string& value, const std::string& target,
                          const std::string& verdict) { Row(out, name, value, target, verdict); };
  row("full-dialogue logins/s (whole phase)", fmt::format("{:.1f}", loginRate), "", "");
  row("full-dialogue logins/s (to the last one)", fmt::format("{:.1f}", RateWhileEnding(full)), "", "");
  row("RSA-1024 private ops/s (one core)", fmt::format("{:.1f}", s.rsaOpsPerSecond), "", "");
  // With argon2id the bound is the hash, not RSA: the RSA ratios are shown without their targets.
  const bool rsaBound = s.argon2HashesPerSecond <= 0;
  // For example, 300 logins/s against 500 RSA ops/s gives 0.60, which meets the 0.50 target.
  row("logins/s : RSA ops/s", fmt::format("{:.2f}", ratio), rsaBound ? ">= 0.50" : "",
      rsaBound ? Check(ratio >= 0.5) : "");
  row("logins/s (to the last one) : RSA ops/s", fmt::format("{:.2f}", ratioWhileEnding), "", "");
  if (s.handshake) {
    row("handshake-only dialogues/s (whole phase)", fmt::format("{:.1f}", Rate(s.handshake->result)), "", "");
    row("handshake-only dialogues/s (to the last one)", fmt::format("{:.1f}", RateWhileEnding(s.handshake->result)), "",
        "");
  }
  row("dialogue p50 / p90 (ms)", fmt::format("{:.2f} / {:.2f}", latency.p50, latency.p90), "", "");
  // A closed loop queues its clients inside the daemon, so its latency is no
  // measure of service; the latency target is read from a paced run.
  if (s.rate > 0) {
    row("dialogue p99 (ms)", fmt::format("{:.2f}", latency.p99), "< 20", Check(latency.p99 < 20));
  } else {
    row("dialogue p99 (ms)", fmt::format("{:.2f}", latency.p99), "", "");
  }
  row("dialogue max (ms)", fmt::format("{:.2f}", latency.max), "", "");
  // The time of one RSA operation in microseconds: 1250 ops/s gives 800 µs.
  const double rsaOpMicros = s.rsaOpsPerSecond > 0 ? 1e6 / s.rsaOpsPerSecond : 0;
  // For example, 1600 µs of daemon CPU per login against an 800 µs RSA op gives 2.00, within the
  // closed-loop limit of 2.5. Without a CPU figure no row is written; without an RSA figure only
  // the first row is.
  const auto cpuRows = [&](const PhaseReport& phase, const char* which, double limit) {
    const auto perLogin = DaemonCpuMicrosPerDialogue(phase);
    if (!perLogin) return;
    row(fmt::format("daemon CPU µs per login ({})", which), fmt::format("{:.0f}", *perLogin), "", "");
    if (rsaOpMicros <= 0) return;
    const double ratio = *perLogin / rsaOpMicros;
    row(fmt::format("daemon CPU per login : RSA op ({})", which), fmt::format("{:.2f}", ratio),
        rsaBound ? fmt::format("<= {:g}", limit) : "", rsaBound ? Check(ratio <= limit) : "");
  };
  // A paced full phase gets the looser limit of 3.0, the same as the separate paced phase.
  cpuRows(*s.full, s.rate > 0 ? "paced" : "closed loop", s.rate > 0 ? 3.0 : 2.5);
  if (s.paced) {
    const LatencySummary paced = s.paced->result.tally.dialogue.Summarise();
    row("paced phase: dialogues/s asked / served", fmt::format("{:.0f} / {:.1f}", s.pacedRate, Rate(s.paced->result)),
        "", "");
    row("paced phase: dialogue p99 (ms)", fmt::format("{:.2f}", paced.p99), "< 20", Check(paced.p99 < 20));
    cpuRows(*s.paced, "paced", 3.0);
  }
  uint64_t failures = full.tally.FailureCount();
  // Failures from every phase present are added up; a null phase is skipped.
  for (const PhaseReport* other : {s.handshake, s.paced, s.handshakeAlone, s.handshakeBeside, s.loginsBeside}) {
    if (other) failures += other->result.tally.FailureCount();
  }
  row("unrequested failures", std::to_string(failures), "0", Check(failures == 0));
  if (s.argon2HashesPerSecond > 0) {
    row("argon2id hashes/s (one core)", fmt::format("{:.1f}", s.argon2HashesPerSecond), "", "");
    row("logins/s : argon2id hashes/s", fmt::format("{:.2f}", loginRate / s.argon2HashesPerSecond), "", "");
  }
  // The comparison needs all three argon2id phases. For example, 400/s alone and 260/s beside
  // gives 0.65, which meets the target.
  if (s.handshakeAlone && s.handshakeBeside && s.loginsBeside) {
    const double alone = RateWhileEnding(s.handshakeAlone->result);
    const double beside = RateWhileEnding(s.handshakeBeside->result);
    row("handshake-only dialogues/s, a few clients alone", fmt::format("{:.1f}", alone), "", "");
    row("the same beside closed-loop argon2id logins", fmt::format("{:.1f}", beside), "", "");
    row("argon2id logins/s beside them", fmt::format("{:.1f}", Rate(s.loginsBeside->result)), "", "");
    const double share = alone > 0 ? beside / alone : 0;
    row("handshakes beside logins : alone", fmt::format("{:.2f}", share), ">= 0.50", Check(share >= 0.5));
  }
  if (s.daemon) {
    row("daemon CPU seconds (whole life)", fmt::format("{:.2f}", s.daemon->cpuSeconds), "", "");
    // The RSS target comes from the summary, not a fixed figure as in the wave summary.
    row("daemon peak RSS (MiB)", fmt::format("{:.1f}", s.daemon->peakRssMiB), fmt::format("< {:g}", s.rssTargetMiB),
        Check(s.daemon->peakRssMiB < s.rssTargetMiB));
  }
  if (s.startupMs >= 0)
    row("start-up to listening (ms)", fmt::format("{:.0f}", s.startupMs), "< 300", Check(s.startupMs < 300));
}

}  // namespace korvex::load

namespace korvex::load {

// s.noWait and s.distant are both dereferenced, so both must be set.
void PrintWaveSummary(std::ostream& out, const WaveSummary& s) {
  const PhaseTally& noWait = s.noWait->result.tally;
  const PhaseTally& distant = s.distant->result.tally;
  out << fmt::format("== Summary (a wave of {} clients within {} ms, one dialogue each)\n", s.clients, s.spreadMs);
  out << fmt::format("  {:<44} {:>14}   {:<12} {}\n", "figure", "value", "target", "");
  const double reference = noWait.lastEndSeconds;
  const double waveTime = distant.lastEndSeconds;
  Row(out, "wave time, no wait (s)", fmt::format("{:.2f}", reference), "", "");
  // The wave with --rtt-ms may take at most one second longer than the wave without waits: a
  // reference of 2.40 s allows 3.40 s. The check also needs at least one dialogue of that wave to
  // have completed.
  const double limit = reference + 1.0;
  Row(out, fmt::format("wave time, --rtt-ms {} (s)", s.rttMs), fmt::format("{:.2f}", waveTime),
      fmt::format("<= {:.2f}", limit), Check(distant.completed > 0 && waveTime <= limit));
  const uint64_t failures = noWait.FailureCount() + distant.FailureCount();
  Row(out, "wave failures (both waves)", std::to_string(failures), "0", Check(failures == 0));
  // The daemon's busy refusal is LoginFail 0x01.
  const auto busy = [](const PhaseTally& t) {
    uint64_t count = 0;
    for (const auto& [reason, n] : t.failures) {
      // Matches the text RunFull writes through HexByte for reason 0x01. A play refusal with that
      // reason has the same text and is counted too.
      if (reason.find("refused, reason 0x01") != std::string::npos) count += n;
    }
    return count;
  };
  const uint64_t refusedBusy = busy(noWait) + busy(distant);
  Row(out, "wave busy refusals (both waves)", std::to_string(refusedBusy), "0", Check(refusedBusy == 0));
  const LatencySummary slow = distant.dialogue.Summarise();
  Row(out, fmt::format("wave slowest dialogue, --rtt-ms {} (ms)", s.rttMs), fmt::format("{:.1f}", slow.max), "", "");
  Row(out, "wave dialogue p50 / p99 (ms)", fmt::format("{:.1f} / {:.1f}", slow.p50, slow.p99), "", "");
  const LatencySummary quick = noWait.dialogue.Summarise();
  Row(out, "wave slowest dialogue, no wait (ms)", fmt::format("{:.1f}", quick.max), "", "");
  // The phase is told apart by comparing pointers, to choose its label.
  for (const PhaseReport* phase : {s.noWait, s.distant}) {
    if (const auto perLogin = DaemonCpuMicrosPerDialogue(*phase)) {
      Row(out, phase == s.noWait ? "daemon CPU µs per login (wave, no wait)" : "daemon CPU µs per login (wave)",
          fmt::format("{:.0f}", *perLogin), "", "");
    }
  }
  // A negative value means descriptors were not counted, and the row is left out.
  if (s.peakDescriptors >= 0) Row(out, "daemon peak descriptors (waves)", std::to_string(s.peakDescriptors), "", "");
  if (s.daemon) {
    // The wave summary uses a fixed 32 MiB target.
    Row(out, "daemon peak RSS (MiB)", fmt::format("{:.1f}", s.daemon->peakRssMiB), "< 32",
        Check(s.daemon->peakRssMiB < 32));
  }
}

}  // namespace korvex::load

namespace korvex::load {

// The first second of the phase is left out of "before": the clients' first
// connects are spread over it.
void PrintLockSummary(std::ostream& out, const LockSummary& s) {
  // s.handshake and s.full are both dereferenced, so both must be set.
  const PhaseTally& handshakes = s.handshake->result.tally;
  const PhaseTally& logins = s.full->result.tally;
  out << "== Summary (lock phase: handshakes beside logins, the lock command in the middle)\n";
  out << fmt::format("  {:<44} {:>14}   {:<12} {}\n", "figure", "value", "target", "");
  // A start time of -1 means the command never started. Then only the failure rows are written.
  const bool ran = s.lockStartSeconds >= 0;
  Row(out, "lock command: ran for (s), exit status",
      ran ? fmt::format("{:.2f}, {}", s.lockEndSeconds - s.lockStartSeconds,
                        s.commandOverran ? std::string("killed") : std::to_string(s.commandStatus))
          : std::string("did not start"),
      "", "");
  const uint64_t handshakeFailures = handshakes.FailureCount();
  if (ran) {
    const double warm = 1.0;
    // Counts the dialogues that ended inside [from, to) and divides by the window's length. For
    // example, 1200 handshakes ending between 1.0 s and 5.0 s give 300/s. An empty or reversed
    // window gives 0.
    const auto rate = [](const PhaseTally& t, double from, double to) {
      return to > from ? static_cast<double>(t.EndedWithin(from, to)) / (to - from) : 0.0;
    };
    const double before = rate(handshakes, warm, s.lockStartSeconds);
    const double during = rate(handshakes, s.lockStartSeconds, s.lockEndSeconds);
    // "After" runs from the command's end to the length of the phase.
    const double after = rate(handshakes, s.lockEndSeconds, s.phaseSeconds);
    Row(out, "handshake-only dialogues/s before the lock", fmt::format("{:.1f}", before), "", "");
    Row(out, "handshake-only dialogues/s during the lock", fmt::format("{:.1f}", during), "", "");
    Row(out, "handshake-only dialogues/s after the lock", fmt::format("{:.1f}", after), "", "");
    // For example, 300/s before and 180/s during gives 0.60, which meets the target. With no rate
    // before, the share is 0 and the target is not met.
    const double share = before > 0 ? during / before : 0;
    Row(out, "handshakes during the lock : before", fmt::format("{:.2f}", share), ">= 0.50", Check(share >= 0.5));
    Row(out, "logins/s before / during / after the lock",
        fmt::format("{:.1f} / {:.1f} / {:.1f}", rate(logins, warm, s.lockStartSeconds),
                    rate(logins, s.lockStartSeconds, s.lockEndSeconds), rate(logins, s.lockEndSeconds, s.phaseSeconds)),
        "", "");
  }
  // Handshakes use no table, so any handshake failure counts against the target.
  Row(out, "handshake failures (lock phase)", std::to_string(handshakeFailures), "0", Check(handshakeFailures == 0));
  Row(out, "login failures (lock phase; they need the tables)", std::to_string(logins.FailureCount()), "", "");
}

}  // namespace korvex::load
