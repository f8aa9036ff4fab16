// Failed-login limiter.
#include "login/anti_brute.h"

#include <algorithm>
#include <vector>

#include "base/date_time.h"
#include "base/text.h"

namespace korvex {
namespace {
constexpr int64_t kSweepPeriodMs = 60'000;
}

// The capacity is at least 1. A forced Sweep only schedules the first real sweep a minute ahead.
TAntiBrute::TAntiBrute(const Clock& clock, size_t capacity) : clock_(clock), capacity_(std::max<size_t>(capacity, 1)) {
  Sweep(true);
}

int64_t TAntiBrute::Now() const { return NowMs(clock_); }

void TAntiBrute::Configure(const LimiterSettings& settings) {
  SetInterval(settings.Interval);
  SetPenalty(settings.Penalty);
  SetMaxAttempts(settings.MaxAttempts);
}

// Keys are lower-cased, so "Bob" and "bob" share one record. A lock holds through Since + penalty
// inclusive and is erased lazily on the first look after that.
bool TAntiBrute::IsLocked(std::string_view key) {
  const auto it = locked_.find(ToLower(key));
  if (it == locked_.end()) return false;
  if (Now() <= it->second.Since + penaltyMs_) return true;
  locked_.erase(it);
  return false;
}

// With maxAttempts 3 and an interval of 60000, failures at 0 s, 10 s and 20 s return false, false,
// then true. A failure after Since + interval restarts the count at 1.
bool TAntiBrute::Fail(std::string_view key) {
  Sweep(false);
  const int64_t now = Now();
  std::string lowered = ToLower(key);
  // Only a new key needs room. The insert then cannot push the map past its capacity.
  if (!attempts_.contains(lowered)) MakeRoom(attempts_, intervalMs_, now);
  auto it = attempts_.try_emplace(lowered, TBruteRecord{now, 0}).first;
  TBruteRecord& record = it->second;
  if (record.Since + intervalMs_ < now) record = TBruteRecord{now, 0};
  ++record.Count;
  if (record.Count < maxAttempts_) return false;

  // A key that is locked already keeps its record; either way the lock runs from now.
  TBruteRecord moved = record;
  attempts_.erase(it);
  if (!locked_.contains(lowered)) MakeRoom(locked_, penaltyMs_, now);
  auto [lock, inserted] = locked_.try_emplace(std::move(lowered), moved);
  (void)inserted;
  lock->second.Since = now;
  return true;
}

// Only the attempt count is cleared; a running lock stays.
void TAntiBrute::Reset(std::string_view key) { attempts_.erase(ToLower(key)); }

void TAntiBrute::Sweep(bool force) {
  const int64_t now = Now();
  if (!force && !(now > nextSweep_)) return;
  nextSweep_ = now + kSweepPeriodMs;
  if (force) return;
  std::erase_if(attempts_, [&](const auto& entry) { return entry.second.Since + intervalMs_ < now; });
  std::erase_if(locked_, [&](const auto& entry) { return entry.second.Since + penaltyMs_ < now; });
}

// Expired records go first; if the map is still full, the oldest go. With capacity 100 and 100
// records, drop = max(12, 1) = 12. Every record older than the 12th-smallest Since is removed,
// then ties at that cutoff until exactly 12 are gone.
void TAntiBrute::MakeRoom(Records& list, int64_t spanMs, int64_t now) {
  if (list.size() < capacity_) return;
  std::erase_if(list, [&](const auto& entry) { return entry.second.Since + spanMs < now; });
  if (list.size() < capacity_) return;
  // An eighth at a time, so a flood pays for this scan once per many keys.
  std::vector<int64_t> since;
  since.reserve(list.size());
  for (const auto& entry : list) since.push_back(entry.second.Since);
  const size_t drop = std::max<size_t>(list.size() / 8, list.size() + 1 - capacity_);
  std::nth_element(since.begin(), since.begin() + static_cast<ptrdiff_t>(drop - 1), since.end());
  const int64_t cutoff = since[drop - 1];
  // Every record older than the cut-off goes, then as many at it as are still owed.
  const size_t before = list.size();
  std::erase_if(list, [&](const auto& entry) { return entry.second.Since < cutoff; });
  size_t dropped = before - list.size();
  for (auto it = list.begin(); it != list.end() && dropped < drop;) {
    if (it->second.Since == cutoff) {
      it = list.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  evicted_ += dropped;
}

std::string AccountBruteKey(std::string_view account, std::string_view ip) {
  std::string key(account);
  key += '-';
  key += ip;
  return key;
}

}  // namespace korvex
