// Failed-login limiter (TAntiBrute): counts failures per key within a window
// and locks the key for a penalty time once they reach MaxAttempts. Two
// instances exist, per account-and-address and per address. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.h"
#include "base/settings.h"

namespace korvex {

struct TBruteRecord {
  int64_t Since = 0;  // local time, ms (shell/date_time.h)
  int32_t Count = 0;
};

class TAntiBrute {
 public:
  // Interval 60 s, Penalty 180 s, MaxAttempts 5; the first sweep is due a minute from now.
  explicit TAntiBrute(const Clock& clock);
  TAntiBrute(const TAntiBrute&) = delete;
  TAntiBrute& operator=(const TAntiBrute&) = delete;

  void SetInterval(int32_t seconds) { intervalMs_ = int64_t{seconds} * 1000; }
  void SetPenalty(int32_t seconds) { penaltyMs_ = int64_t{seconds} * 1000; }
  void SetMaxAttempts(int32_t count) { maxAttempts_ = count; }
  // The three parameters of one settings section, as start-up passes them.
  void Configure(const LimiterSettings& settings);

  bool IsLocked(std::string_view key);
  // True when this failure locked the key.
  bool Fail(std::string_view key);
  // Forgets the key's failures in the current window; a lock stays.
  void Reset(std::string_view key);
  void Sweep(bool force);
  // Every key forgotten, locks too: a daemon taking over starts afresh.
  void Clear() {
    locked_.clear();
    attempts_.clear();
  }

  size_t LockedCount() const { return locked_.size(); }
  size_t CountingCount() const { return attempts_.size(); }

 private:
  int64_t Now() const;

  const Clock& clock_;
  // Keys are stored lower-cased: they compare without regard to case.
  std::unordered_map<std::string, TBruteRecord> locked_;
  std::unordered_map<std::string, TBruteRecord> attempts_;
  int64_t intervalMs_ = 60'000;
  int64_t penaltyMs_ = 180'000;
  int32_t maxAttempts_ = 5;
  int64_t nextSweep_ = 0;
};

// The per-account key: the account name, "-", the client's address.
std::string AccountBruteKey(std::string_view account, std::string_view ip);

}  // namespace korvex
