// Play-key table.
#include "session/auth_keys.h"

#include <algorithm>

#include "base/date_time.h"
#include "base/text.h"

namespace korvex {
namespace {
// An unforced Purge runs at most once in this period.
constexpr int64_t kPurgePeriodMs = 3 * 60'000;
}

// A lifetime of 90 seconds becomes 59000 ms, and 0 becomes 1000 ms. nextPurge_ starts at now, so
// the first Issue already purges.
TAuthKeys::TAuthKeys(const Clock& clock, RandomSource& random, int lifetimeSeconds)
    : clock_(clock),
      random_(random),
      lifetimeMs_(int64_t{std::clamp(lifetimeSeconds, 1, 59)} * 1000),
      nextPurge_(NowMs(clock)) {}

int32_t TAuthKeys::AddKey(int32_t uid, std::string_view account, int32_t sessionId, int32_t serverId, int32_t playKey) {
  // Only a 0 passed in triggers a draw; a drawn 0 is stored as it is.
  if (playKey == 0) playKey = DrawKey();
  Issue(uid, account, sessionId, serverId, playKey);
  return playKey;
}

void TAuthKeys::Issue(int32_t uid, std::string_view account, int32_t sessionId, int32_t serverId, int32_t playKey) {
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const TAuthKeyData& k) { return k.Uid == uid; });
  // Each uid has one entry: an existing one is overwritten in place, otherwise a new one is
  // appended.
  TAuthKeyData& entry = it == keys_.end() ? keys_.emplace_back() : *it;
  entry = TAuthKeyData{uid, ToLower(account), sessionId, serverId, playKey, NowMs(clock_)};
  Purge(false);
}

bool TAuthKeys::CheckKey(int32_t uid, std::string_view account, int32_t sessionId, int32_t serverId,
                         int32_t playKey) const {
  for (size_t i = 0; i < keys_.size(); ++i) {
    // Only the first entry with this uid is checked, which is enough because Issue keeps one per
    // uid.
    if (keys_[i].Uid == uid) return CheckKeyAt(static_cast<int>(i), account, sessionId, serverId, playKey);
  }
  return false;
}

bool TAuthKeys::CheckKeyAt(int index, std::string_view account, int32_t sessionId, int32_t serverId,
                           int32_t playKey) const {
  if (index < 0 || static_cast<size_t>(index) >= keys_.size()) return false;
  const TAuthKeyData& k = keys_[static_cast<size_t>(index)];
  if (k.SessionId != sessionId || k.ServerId != serverId || k.PlayKey != playKey) return false;
  if (k.Account != ToLower(account)) return false;
  const int64_t now = NowMs(clock_);
  // A key issued in the future, for example after the clock went back, is rejected. With a 5000 ms
  // lifetime and Issued 1000, now 6000 passes and 6001 fails.
  return now >= k.Issued && now - k.Issued <= lifetimeMs_;
}

void TAuthKeys::Purge(bool force) {
  const int64_t now = NowMs(clock_);
  if (!force && now < nextPurge_) return;
  nextPurge_ = now + kPurgePeriodMs;
  // The loop walks backwards, so the entry swapped in from the end has already been looked at. The
  // order of keys_ is not kept.
  for (size_t i = keys_.size(); i-- > 0;) {
    const TAuthKeyData& k = keys_[i];
    if (k.Issued > now || now - k.Issued > lifetimeMs_) {
      if (i + 1 != keys_.size()) keys_[i] = std::move(keys_.back());
      keys_.pop_back();
    }
  }
}

}  // namespace korvex
