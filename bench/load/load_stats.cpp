// Percentiles and tallies of the load run.
#include "load_stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace korvex::load {

// The rank is 1-based: rank = ceil(p/100 * n). With n = 10, p = 90 gives rank 9, which is
// sorted[8], and p = 99 gives ceil(9.9) = 10, which is sorted[9]. A rank below 1 maps to the first
// sample, and std::min clamps p above 100 to the last sample.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

void LatencySamples::Merge(const LatencySamples& other) {
  samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
}

// The samples are sorted in a copy, so Summarise stays const and the stored samples keep their
// insertion order.
LatencySummary LatencySamples::Summarise() const {
  LatencySummary s;
  s.count = samples_.size();
  if (samples_.empty()) return s;
  std::vector<double> sorted = samples_;
  std::sort(sorted.begin(), sorted.end());
  s.p50 = Percentile(sorted, 50);
  s.p90 = Percentile(sorted, 90);
  s.p99 = Percentile(sorted, 99);
  s.max = sorted.back();
  s.mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
  return s;
}

uint64_t PhaseTally::FailureCount() const {
  uint64_t n = 0;
  for (const auto& [reason, count] : failures) n += count;
  return n;
}

// The interval is half-open, so adjacent windows such as [0, 1) and [1, 2) never count the same
// dialogue twice.
uint64_t PhaseTally::EndedWithin(double from, double to) const {
  return static_cast<uint64_t>(
      std::count_if(endSeconds.begin(), endSeconds.end(), [&](double t) { return t >= from && t < to; }));
}

// lastEndSeconds keeps the later of the two values, and endSeconds is concatenated with no sort.
// The failure and step maps merge by key, creating any reason or step that was new.
void PhaseTally::Merge(const PhaseTally& other) {
  completed += other.completed;
  refusedAsAsked += other.refusedAsAsked;
  lastEndSeconds = std::max(lastEndSeconds, other.lastEndSeconds);
  endSeconds.insert(endSeconds.end(), other.endSeconds.begin(), other.endSeconds.end());
  for (const auto& [reason, count] : other.failures) failures[reason] += count;
  dialogue.Merge(other.dialogue);
  for (const auto& [step, samples] : other.steps) steps[step].Merge(samples);
}

}  // namespace korvex::load
