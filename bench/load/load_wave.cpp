// The wave's client threads and the sampler of the daemon's descriptors.
#include "load_wave.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "load_dialogue.h"
#include "proc_stats.h"

namespace korvex::load {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts the daemon's descriptors every few milliseconds until told to stop.
class DescriptorSampler {
 public:
  explicit DescriptorSampler(int pid) : pid_(pid) {
    if (pid_ > 0) thread_ = std::thread([this] { Sample(); });
  }
  ~DescriptorSampler() { Stop(); }
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  void Sample() {
    while (!stop_) {
      if (const auto open = OpenDescriptors(pid_)) peak_ = std::max(peak_, *open);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int pid_;
  int peak_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

WaveResult RunWave(const LoadOptions& options) {
  const int count = options.wave;
  std::vector<std::unique_ptr<LoadClient>> clients;
  clients.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<LoadClient>(options, i));
  std::vector<PhaseTally> tallies(clients.size());

  DescriptorSampler sampler(options.pid);
  // The threads are all started before the first connect: starting two
  // thousand of them takes long enough to spread the wave by itself.
  const auto start = SteadyClock::now() + std::chrono::milliseconds(200);
  std::vector<std::thread> threads;
  threads.reserve(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&, i] {
      const double share = static_cast<double>(i) / static_cast<double>(clients.size());
      std::this_thread::sleep_until(start + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::chrono::duration<double, std::milli>(options.waveSpreadMs * share)));
      PhaseTally& tally = tallies[i];
      clients[i]->RunFull(tally, false);
      if (tally.completed > 0) {
        tally.lastEndSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  WaveResult result;
  result.phase.wallSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  for (const PhaseTally& t : tallies) result.phase.tally.Merge(t);
  result.peakDescriptors = sampler.Stop();
  return result;
}

}  // namespace korvex::load
