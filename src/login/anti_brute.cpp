// Failed-login limiter.
#include "login/anti_brute.h"

#include "base/date_time.h"
#include "base/text.h"

namespace korvex {
namespace {
constexpr int64_t kSweepPeriodMs = 60'000;
}

TAntiBrute::TAntiBrute(const Clock& clock) : clock_(clock) { Sweep(true); }

int64_t TAntiBrute::Now() const { return NowMs(clock_); }

void TAntiBrute::Configure(const LimiterSettings& settings) {
  SetInterval(settings.Interval);
  SetPenalty(settings.Penalty);
  SetMaxAttempts(settings.MaxAttempts);
}

bool TAntiBrute::IsLocked(std::string_view key) {
  const auto it = locked_.find(ToLower(key));
  if (it == locked_.end()) return false;
  if (Now() <= it->second.Since + penaltyMs_) return true;
  locked_.erase(it);
  return false;
}

bool TAntiBrute::Fail(std::string_view key) {
  Sweep(false);
  const int64_t now = Now();
  std::string lowered = ToLower(key);
  auto it = attempts_.try_emplace(lowered, TBruteRecord{now, 0}).first;
  TBruteRecord& record = it->second;
  if (record.Since + intervalMs_ < now) record = TBruteRecord{now, 0};
  ++record.Count;
  if (record.Count < maxAttempts_) return false;

  // A key that is locked already keeps its record; either way the lock runs from now.
  TBruteRecord moved = record;
  attempts_.erase(it);
  auto [lock, inserted] = locked_.try_emplace(std::move(lowered), moved);
  (void)inserted;
  lock->second.Since = now;
  return true;
}

void TAntiBrute::Reset(std::string_view key) { attempts_.erase(ToLower(key)); }

void TAntiBrute::Sweep(bool force) {
  const int64_t now = Now();
  if (!force && !(now > nextSweep_)) return;
  nextSweep_ = now + kSweepPeriodMs;
  if (force) return;
  std::erase_if(attempts_, [&](const auto& entry) { return entry.second.Since + intervalMs_ < now; });
  std::erase_if(locked_, [&](const auto& entry) { return entry.second.Since + penaltyMs_ < now; });
}

std::string AccountBruteKey(std::string_view account, std::string_view ip) {
  std::string key(account);
  key += '-';
  key += ip;
  return key;
}

}  // namespace korvex
