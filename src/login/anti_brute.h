// Failed-login limiter (TAntiBrute): counts failures per key within a window
// and locks the key for a penalty time once they reach MaxAttempts. Two
// instances exist, per account-and-address and per address. Each of its two
// lists (keys counting, keys locked) holds at most Capacity() keys, so a flood
// of made-up names costs bounded memory: a list that is full drops its expired
// records, and if that frees nothing, the oldest eighth of its records (by the
// start of their window or lock, the ones nearest their end). Main thread only.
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
  // Keys each list holds at most, by default.
  static constexpr size_t kDefaultCapacity = 16384;

  // Interval 60 s, Penalty 180 s, MaxAttempts 5; the first sweep is due a minute from now.
  explicit TAntiBrute(const Clock& clock, size_t capacity = kDefaultCapacity);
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
  size_t Capacity() const { return capacity_; }
  // Records dropped from a full list before their time, both lists together.
  uint64_t Evicted() const { return evicted_; }

 private:
  using Records = std::unordered_map<std::string, TBruteRecord>;
  int64_t Now() const;
  // Room for one more key in `list`, whose records last `spanMs` from their Since.
  void MakeRoom(Records& list, int64_t spanMs, int64_t now);

  const Clock& clock_;
  // Keys are stored lower-cased: they compare without regard to case.
  Records locked_;
  Records attempts_;
  size_t capacity_;
  uint64_t evicted_ = 0;
  int64_t intervalMs_ = 60'000;
  int64_t penaltyMs_ = 180'000;
  int32_t maxAttempts_ = 5;
  int64_t nextSweep_ = 0;
};

// The per-account key: the account name, "-", the client's address.
std::string AccountBruteKey(std::string_view account, std::string_view ip);

}  // namespace korvex
