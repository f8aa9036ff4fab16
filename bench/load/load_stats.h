// Latency samples and their percentiles, and the tally of one phase of the
// load run (per step, per outcome). Each client thread fills its own tally;
// they are merged once the threads have ended, so nothing here locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvex::load {

struct LatencySummary {
  size_t count = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0, mean = 0;  // milliseconds
};

class LatencySamples {
 public:
  void Add(double milliseconds) { samples_.push_back(milliseconds); }
  void Merge(const LatencySamples& other);
  size_t Count() const { return samples_.size(); }
  // Nearest-rank percentiles (the smallest sample with at least p% of the
  // samples at or below it); all zero when there are no samples.
  LatencySummary Summarise() const;

 private:
  std::vector<double> samples_;
};

// Nearest-rank percentile of sorted samples; p in (0, 100]. 0 for none.
double Percentile(const std::vector<double>& sorted, double p);

struct PhaseTally {
  uint64_t completed = 0;                    // dialogues that reached their goal
  uint64_t refusedAsAsked = 0;               // wrong-password logins refused as they must be
  std::map<std::string, uint64_t> failures;  // unrequested failures by reason
  double lastEndSeconds = 0;                 // when the last dialogue that ended as asked ended, from the phase start
  std::vector<double> endSeconds;            // when each of them ended, from the phase start; in no order
  LatencySamples dialogue;                   // whole dialogues that reached their goal
  std::map<std::string, LatencySamples> steps;  // per step, successful steps only

  void Fail(const std::string& reason) { ++failures[reason]; }
  uint64_t FailureCount() const;
  uint64_t Attempted() const { return completed + refusedAsAsked + FailureCount(); }
  // Dialogues that ended as asked within [from, to) seconds of the phase start.
  uint64_t EndedWithin(double from, double to) const;
  void Merge(const PhaseTally& other);
};

}  // namespace korvex::load
