// Client threads of one load phase; each keeps its own tally, merged at the end.
#include "load_runner.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "load_dialogue.h"

namespace korvex::load {

// A ticket is picked when floor(ticket * share) steps up between it and the next ticket, so
// exactly one ticket in each run of 1/share is picked. With share 0.25, tickets 0 to 2 give 0 and
// 0, and ticket 3 gives floor(0.75) = 0 and floor(1.0) = 1, so tickets 3, 7, 11 and so on are
// picked. With share 1 every ticket is picked, and with share 0 or less none is.
bool WrongPasswordTicket(uint64_t ticket, double share) {
  if (share <= 0) return false;
  const auto before = static_cast<uint64_t>(std::floor(static_cast<double>(ticket) * share));
  const auto after = static_cast<uint64_t>(std::floor(static_cast<double>(ticket + 1) * share));
  return after > before;
}

namespace {

// The tallies are indexed like the kinds vector. `start` is the origin of every tally's end times,
// and `wallSeconds` runs from `start` until all threads have joined.
struct ClientRuns {
  std::vector<PhaseTally> tallies;  // by client
  std::chrono::steady_clock::time_point start;
  double wallSeconds = 0;
};

// Client i runs dialogues of kinds[i] until the phase's count or time is used up.
ClientRuns RunClients(const LoadOptions& options, const std::vector<DialogueKind>& kinds, PhaseLimit limit) {
  using SteadyClock = std::chrono::steady_clock;
  // The clients are built before `start` is taken, so their construction is not counted in the
  // phase's time.
  std::vector<std::unique_ptr<LoadClient>> clients;
  for (size_t i = 0; i < kinds.size(); ++i)
    clients.push_back(std::make_unique<LoadClient>(options, static_cast<int>(i)));
  // Each thread writes only its own tallies[i], and the tallies are read only after the joins, so
  // no lock is needed.
  std::vector<PhaseTally> tallies(clients.size());
  // Ticket numbers are shared by all clients. The count limit, the pacing schedule and the
  // wrong-password spread therefore apply to the phase as a whole, not to each client.
  std::atomic<uint64_t> nextTicket{0};
  const auto start = SteadyClock::now();
  const auto deadline =
      start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(limit.seconds));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&, i] {
      // Client i waits i/N of rampMs before its first dialogue. With 4 clients and rampMs 1000,
      // they start at 0, 250, 500 and 750 ms.
      const double rampShare = static_cast<double>(i) / static_cast<double>(clients.size());
      std::this_thread::sleep_until(start + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::chrono::duration<double, std::milli>(options.rampMs * rampShare)));
      for (;;) {
        // The deadline only stops new dialogues from starting. One that is already running is
        // allowed to finish.
        if (SteadyClock::now() >= deadline) return;
        const uint64_t ticket = nextTicket.fetch_add(1);
        // A ticket is still consumed when the count is reached; every later fetch_add also returns
        // at or past the count, so each thread stops.
        if (limit.count > 0 && ticket >= static_cast<uint64_t>(limit.count)) return;
        if (options.rate > 0) {
          // Paced: dialogue n starts n / rate seconds into the phase.
          const auto due = start + std::chrono::duration_cast<SteadyClock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(ticket) / options.rate));
          // At rate 200, ticket 50 is due 0.25 s in. A client that has fallen behind starts at
          // once, because sleep_until returns immediately for a past time.
          if (due >= deadline) return;
          std::this_thread::sleep_until(due);
        }
        PhaseTally& tally = tallies[i];
        // This snapshot lets only a dialogue that raised completed or refusedAsAsked record an end
        // time. Failed dialogues, which may be waiting out their time-out, are left out of
        // lastEndSeconds and endSeconds.
        const uint64_t endedAsAsked = tally.completed + tally.refusedAsAsked;
        if (kinds[i] == DialogueKind::Full) {
          clients[i]->RunFull(tally, WrongPasswordTicket(ticket, options.wrongPassword));
        } else {
          clients[i]->RunHandshake(tally);
        }
        if (tally.completed + tally.refusedAsAsked > endedAsAsked) {
          tally.lastEndSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
          tally.endSeconds.push_back(tally.lastEndSeconds);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The wall time is taken after the joins, so it includes dialogues that ran past the deadline.
  return {std::move(tallies), start, std::chrono::duration<double>(SteadyClock::now() - start).count()};
}

// The tallies of the clients whose kind is `kind`.
PhaseResult Merged(const ClientRuns& runs, const std::vector<DialogueKind>& kinds, DialogueKind kind) {
  PhaseResult result;
  result.start = runs.start;
  result.wallSeconds = runs.wallSeconds;
  // tallies and kinds share indices, so the client at position i is merged only if kinds[i]
  // matches `kind`.
  for (size_t i = 0; i < runs.tallies.size(); ++i) {
    if (kinds[i] == kind) result.tally.Merge(runs.tallies[i]);
  }
  return result;
}

}  // namespace

// Every client runs the same kind, so a single merge takes all tallies.
PhaseResult RunPhase(const LoadOptions& options, DialogueKind kind, PhaseLimit limit) {
  const std::vector<DialogueKind> kinds(static_cast<size_t>(options.clients), kind);
  return Merged(RunClients(options, kinds, limit), kinds, kind);
}

// The handshake clients are the lowest indices, clamped to the client count, so they start first
// during the ramp. Only time bounds this phase, and both results share one start and one wall
// time.
MixedResult RunMixedPhase(const LoadOptions& options, int handshakeClients, double seconds) {
  std::vector<DialogueKind> kinds(static_cast<size_t>(options.clients), DialogueKind::Full);
  for (int i = 0; i < handshakeClients && i < options.clients; ++i)
    kinds[static_cast<size_t>(i)] = DialogueKind::HandshakeOnly;
  const ClientRuns runs = RunClients(options, kinds, PhaseLimit{0, seconds});
  return {Merged(runs, kinds, DialogueKind::HandshakeOnly), Merged(runs, kinds, DialogueKind::Full)};
}

}  // namespace korvex::load
