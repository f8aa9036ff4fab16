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

bool WrongPasswordTicket(uint64_t ticket, double share) {
  if (share <= 0) return false;
  const auto before = static_cast<uint64_t>(std::floor(static_cast<double>(ticket) * share));
  const auto after = static_cast<uint64_t>(std::floor(static_cast<double>(ticket + 1) * share));
  return after > before;
}

PhaseResult RunPhase(const LoadOptions& options, DialogueKind kind, PhaseLimit limit) {
  using SteadyClock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<LoadClient>> clients;
  for (int i = 0; i < options.clients; ++i) clients.push_back(std::make_unique<LoadClient>(options, i));
  std::vector<PhaseTally> tallies(clients.size());
  std::atomic<uint64_t> nextTicket{0};
  const auto start = SteadyClock::now();
  const auto deadline =
      start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(limit.seconds));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&, i] {
      const double rampShare = static_cast<double>(i) / static_cast<double>(clients.size());
      std::this_thread::sleep_until(start + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::chrono::duration<double, std::milli>(options.rampMs * rampShare)));
      for (;;) {
        if (SteadyClock::now() >= deadline) return;
        const uint64_t ticket = nextTicket.fetch_add(1);
        if (limit.count > 0 && ticket >= static_cast<uint64_t>(limit.count)) return;
        if (options.rate > 0) {
          // Paced: dialogue n starts n / rate seconds into the phase.
          const auto due = start + std::chrono::duration_cast<SteadyClock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(ticket) / options.rate));
          if (due >= deadline) return;
          std::this_thread::sleep_until(due);
        }
        PhaseTally& tally = tallies[i];
        const uint64_t endedAsAsked = tally.completed + tally.refusedAsAsked;
        if (kind == DialogueKind::Full) {
          clients[i]->RunFull(tally, WrongPasswordTicket(ticket, options.wrongPassword));
        } else {
          clients[i]->RunHandshake(tally);
        }
        if (tally.completed + tally.refusedAsAsked > endedAsAsked) {
          tally.lastEndSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  PhaseResult result;
  result.wallSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  for (const PhaseTally& t : tallies) result.tally.Merge(t);
  return result;
}

}  // namespace korvex::load
