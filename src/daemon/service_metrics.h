// The daemon's figures for dashboards and for `korvexctl ctl stats`: the
// counters the subsystems keep, the state of the main thread's tables taken
// on the main thread, and the process figures; and the metrics endpoint that
// serves them when [metrics] Port is set.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/metric_families.h"
#include "base/service_stats.h"
#include "daemon/standby_role.h"
#include "net/metrics_endpoint.h"
#include "platform/process_stats.h"

namespace korvex {

struct Daemon;

struct WorldGauge {
  int id = 0;
  bool up = false;  // a world server serves the entry
  int players = 0;
  int limit = 0;
};

// Standby mode's figures, as this daemon knows them.
struct StandbyGauges {
  bool enabled = false;
  int fenceMs = 0;
  int64_t proofAgeMs = -1;  // this daemon's term: since its last proof's question; -1: none
  int64_t leaseAgeMs = -1;  // another's term: its lease's age at this daemon's last try; -1: none seen
  std::string holder;       // who holds the current term; empty: none known
};

// `identity` is this daemon's holder name, shown while the term is its own.
StandbyGauges StandbyGaugesOf(const StandbyView& view, const std::string& identity);

// What only the main thread may read, copied out by it.
struct StateGauges {
  std::vector<WorldGauge> worlds;  // registry order
  int onlineAccounts = 0;
  std::array<size_t, 2> limiterLocked{};  // per account-and-address, per address
  std::array<size_t, 2> limiterCounting{};
  bool serviceEnabled = false;
  double ageSeconds = 0;  // how old these figures were when a scrape read them
  size_t jobsWaiting = 0;  // database jobs (account checks, reads) waiting for a worker
  StandbyGauges standby;
};

// Main thread.
StateGauges CollectStateGauges(const Daemon& d);

std::vector<MetricFamily> MetricFamilies(const ServiceStats& stats, const StateGauges& state,
                                         const std::optional<ProcessFigures>& process);

// The latest StateGauges the main thread published. Another thread asks for
// fresh ones through `post` (which runs a task on the main thread) and waits a
// bounded time; a busy main thread costs the asker that wait, and it then gets
// the last figures published.
class StateGaugeBoard {
 public:
  using Post = std::function<void(std::function<void()>)>;
  StateGaugeBoard(Post post, std::function<StateGauges()> collect)
      : post_(std::move(post)), collect_(std::move(collect)) {}

  // The figures with their age; until the first Publish they are the
  // defaults, as old as the board.
  StateGauges Fresh(std::chrono::milliseconds wait);
  void Publish(StateGauges gauges);  // main thread

 private:
  Post post_;
  std::function<StateGauges()> collect_;
  std::mutex mutex_;
  std::condition_variable published_;
  StateGauges latest_;
  std::chrono::steady_clock::time_point publishedAt_ = std::chrono::steady_clock::now();
  uint64_t generation_ = 0;
  std::chrono::steady_clock::time_point askedAt_{};  // epoch: no request is open
};

class MetricsService {
 public:
  explicit MetricsService(Daemon& d);
  ~MetricsService();
  MetricsService(const MetricsService&) = delete;
  MetricsService& operator=(const MetricsService&) = delete;

  // Start-up: with [metrics] Port set, listens and logs where. A failure is
  // logged and the daemon serves logins without the endpoint.
  void Start();
  void Stop();
  // After a reload changed [metrics]: the endpoint closes and, with a port
  // set, listens again where the settings now say.
  void Restart();
  uint16_t Port() const { return endpoint_ ? endpoint_->Port() : 0; }

  // `korvexctl ctl stats`, on the main thread.
  std::string OperatorStats() const;

 private:
  std::string ScrapeText();  // the endpoint's thread

  Daemon& d_;
  StateGaugeBoard board_;
  std::unique_ptr<MetricsEndpoint> endpoint_;
};

}  // namespace korvex
