// Play-key table (TAuthKeys): keys handed to clients for emulator-dialect
// worlds, kept a few seconds so the world server can have them confirmed.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/random.h"

namespace korvex {

struct TAuthKeyData {
  int32_t Uid = 0;
  std::string Account;  // lower-cased
  int32_t SessionId = 0;
  int32_t ServerId = 0;  // the serving registry entry (the master's for a front world)
  int32_t PlayKey = 0;
  int64_t Issued = 0;  // local time, ms (shell/date_time.h)
};

class TAuthKeys {
 public:
  // The lifetime is clamped to 1..59 seconds.
  TAuthKeys(const Clock& clock, RandomSource& random, int lifetimeSeconds);
  TAuthKeys(const TAuthKeys&) = delete;
  TAuthKeys& operator=(const TAuthKeys&) = delete;

  // Stores (or replaces) the key of the uid; a key of 0 draws one. Returns the key stored.
  int32_t AddKey(int32_t uid, std::string_view account, int32_t sessionId, int32_t serverId, int32_t playKey);
  // A key to hand out later; a drawn 0 is a key like any other.
  int32_t DrawKey() { return static_cast<int32_t>(random_.NextU32()); }
  // Stores (or replaces) the key of the uid, exactly as given, its life
  // starting now: a key drawn earlier is issued when it leaves for the client.
  void Issue(int32_t uid, std::string_view account, int32_t sessionId, int32_t serverId, int32_t playKey);
  bool CheckKey(int32_t uid, std::string_view account, int32_t sessionId, int32_t serverId, int32_t playKey) const;
  bool CheckKeyAt(int index, std::string_view account, int32_t sessionId, int32_t serverId, int32_t playKey) const;
  void Purge(bool force);
  // Every key forgotten: a client whose key is lost asks again.
  void Clear() { keys_.clear(); }

  int64_t LifetimeMs() const { return lifetimeMs_; }
  const std::vector<TAuthKeyData>& Keys() const { return keys_; }

 private:
  const Clock& clock_;
  RandomSource& random_;
  std::vector<TAuthKeyData> keys_;
  int64_t lifetimeMs_;
  int64_t nextPurge_;
};

}  // namespace korvex
