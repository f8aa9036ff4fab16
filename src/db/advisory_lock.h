// The lock two daemons on one PostgreSQL database take turns on: a
// session-level advisory lock, taken on a connection of its own. The server
// keeps it exactly as long as that session lives, so the daemon that holds
// it is the one whose session the server still knows. The session's TCP
// keepalives and user timeout, set on the server's side at every connect,
// bound how long the server keeps a session whose daemon went silent; the
// same on the client's side keeps a question on a dead link from waiting for
// ever. One thread at a time (the lock keeper's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "base/settings.h"
#include "db/database.h"

namespace korvex {

// The two 32-bit halves of the lock's key: a fixed space for Korvex and an
// id derived from [standby] LockName. Both are positive, so pg_locks shows
// them as they are (classid, objid, with objsubid 2).
struct AdvisoryLockKey {
  int32_t space = 0;
  int32_t id = 0;
  friend bool operator==(const AdvisoryLockKey&, const AdvisoryLockKey&) = default;
};
// The same name gives the same key in every build and on every machine:
// FNV-1a over its bytes.
AdvisoryLockKey LockKeyFor(std::string_view name);

// How the lock's session is kept alive, derived from [standby] FenceMs.
struct LockSessionTimeouts {
  int keepaliveIdleSeconds = 0;
  int keepaliveIntervalSeconds = 0;
  int keepaliveCount = 0;
  int userTimeoutMs = 0;
};
LockSessionTimeouts LockSessionTimeoutsFor(int fenceMs);
// How long a holder's lease lasts by the server's clock: beyond the fence,
// so that a holder whose lease ran out has stopped serving already.
inline int LeaseMsFor(int fenceMs) { return fenceMs + 1000; }
// The least time the server takes to drop a session that went silent, counted
// from the last thing it heard: every keepalive unanswered, or an answer
// unacknowledged for the user timeout, whichever ends it first. Always above
// the fence it was derived from.
int ServerDropMs(const LockSessionTimeouts& timeouts);

// What a daemon claims when it takes the lock: a new term, recorded with
// what the pair must agree on.
struct TermClaim {
  std::string lockName;
  std::string holder;  // the daemon's identity (host:pid)
  int fenceMs = 0;
  std::string timeZone;
  // The former holder's sessions are ended: those named with this prefix,
  // other than `ownSessions`.
  std::string sessionPrefix;
  std::string ownSessions;
};

// The term's fence for the writer: fails unless `epoch` is still the lock's term.
struct TermFence;
TermFence FenceForTerm(const std::string& lockName, int64_t epoch);

// The application_name of a daemon's data sessions in standby mode: named
// by its lock and its identity, so that a daemon taking over can end the
// sessions the former holder left. Empty with standby mode off.
std::string DaemonSessionName(const TSettings& settings);
// The prefix every daemon sharing `lockName` names its data sessions with.
std::string DaemonSessionPrefix(std::string_view lockName);
// This process: host name and pid.
std::string DaemonIdentity();

// What the lock keeper asks of the lock. A question the server could not be
// asked (no connection, a statement refused) throws DbError; the session has
// then been ended, so no lock is left behind in it.
class StandbyLock {
 public:
  virtual ~StandbyLock() = default;
  // True when this session took the lock now; false when another holds it.
  virtual bool TryAcquire() = 0;
  // Once taken: ends the former holder's data sessions and begins a new
  // term in the lock's session; its epoch. Throws DbError (the session then ended).
  virtual int64_t BeginTerm(const TermClaim& claim) = 0;
  // Whether this session still holds it, as the server sees it now; once a
  // term began, also renews its lease (false when the term is no longer its).
  virtual bool Held() = 0;
  // Not taken: ends the holder's session when its lease is older than
  // `leaseMs` by the server's clock (its daemon stopped or paused, while its
  // kernel keeps the session alive). True when it ended one.
  virtual bool EndExpiredHolder(const std::string& lockName, int leaseMs) = 0;
  // Ends the session, which lets go of the lock. Never throws.
  virtual void Release() = 0;
  // Any thread: a question waiting on the network ends now, failed.
  virtual void Interrupt() {}
};

class AdvisoryLock final : public StandbyLock {
 public:
  AdvisoryLock(std::unique_ptr<Database> session, AdvisoryLockKey key, LockSessionTimeouts timeouts);
  ~AdvisoryLock() override;
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;

  bool TryAcquire() override;
  int64_t BeginTerm(const TermClaim& claim) override;
  bool Held() override;
  bool EndExpiredHolder(const std::string& lockName, int leaseMs) override;
  void Release() override;
  void Interrupt() override { session_->Interrupt(); }

  // The session itself: tests ask it what the server has set.
  Database& Session() { return *session_; }

 private:
  ResultSet Ask(const std::string& sql, const DbParams& params);

  std::unique_ptr<Database> session_;
  AdvisoryLockKey key_;
  LockSessionTimeouts timeouts_;
  bool prepared_ = false;  // this connection has its name and keepalives
  std::string termLock_;   // the term this session began, whose lease Held renews; 0: none
  int64_t term_ = 0;
};

// The application name the lock's session shows in pg_stat_activity.
inline constexpr const char* kLockSessionName = "korvexd lock";

// `connectionString` with the client side's keepalives and user timeout for
// the lock's connection added (psqlODBC's pqopt), unless it already passes
// options of its own to libpq.
std::string WithLockSessionOptions(const std::string& connectionString, const LockSessionTimeouts& timeouts);

// The lock over a connection of its own to the daemon's database; null when
// that database is not PostgreSQL (`why` then says so).
std::unique_ptr<AdvisoryLock> MakeStandbyLock(const DbConnection& connection, std::string_view lockName, int fenceMs,
                                              std::string& why);

}  // namespace korvex
