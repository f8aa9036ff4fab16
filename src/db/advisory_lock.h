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
  std::string timeZone;  // LocalZoneFingerprint()
  // The former holder's sessions are ended: those named with this prefix,
  // other than `ownSessions`.
  std::string sessionPrefix;
  std::string ownSessions;
};

// The lock's term row as the server has it now.
struct StoredTerm {
  int64_t epoch = 0;  // 0: no term has begun under this name yet
  std::string holder;
  int fenceMs = 0;
  std::string timeZone;
};

// A term this session began.
struct BegunTerm {
  int64_t epoch = 0;  // 0: not begun (the holder's lease was renewed meanwhile)
  // The pair's fence from now on: the larger of the stored one and the
  // claim's, so that a daemon with a smaller one still waits out a former
  // holder's longer one.
  int fenceMs = 0;
};

// What a standby found of the holder's lease.
struct LeaseState {
  int64_t ageMs = -1;    // since its last renewal, by the server's clock; -1: no lease yet
  int64_t leaseMs = 0;   // how long it lasts: the pair's fence and a second
  bool endedHolder = false;  // the holder's lock session ended now, its lock with it
  bool Expired() const { return ageMs >= 0 && ageMs > leaseMs; }
};

// Whether this session's term is still the current one (its lease renewed
// now), and whether it also holds the advisory lock.
struct HeldState {
  bool term = false;
  bool lock = false;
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
//
// Who holds. The term row says who serves: each takeover bumps it, each
// write of the active checks it, and the holder renews the lease row of its
// term against the server's clock. The advisory lock is how a standby learns
// at once that the holder's session ended (a killed daemon, a dropped link);
// it is not needed to hold a term. A standby takes over either way:
// - with the lock: the holder's session is gone, so its next question fails,
//   and its proofs, all asked before the lock was free, run out within the
//   fence the new holder waits before serving;
// - by the term alone, once the holder's lease has run out by the server's
//   clock and ending its session did not free the lock (its backend is itself
//   stopped, or a peer keeps the session alive and never answers). This is
//   safe without the lock: the lease was last renewed by a question the
//   holder sent before then, and it serves on a proof only for the fence from
//   when that question was sent, which is a second shorter than the lease; so
//   by its own clock it had stopped serving before the lease ran out. Its
//   writes carry its term and are refused from the bump on, and the new
//   holder still waits the fence before it serves. The stale backend keeps
//   the lock until it ends; the new holder takes it then (Held), and no
//   standby that finds the lock free meanwhile takes the term from it while
//   its lease runs (the lease row says whether its holder has the lock).
class StandbyLock {
 public:
  virtual ~StandbyLock() = default;
  // The term row; epoch 0 when there is none yet.
  virtual StoredTerm ReadTerm(const std::string& lockName) = 0;
  // True when this session took the lock now; false when another holds it.
  virtual bool TryAcquire() = 0;
  // Once taken: ends the former holder's data sessions and begins a new
  // term in the lock's session. Throws DbError (the session then ended).
  // Epoch 0 when the current term's holder took it without the lock and its
  // lease runs still: the lock is then its to take, and is let go.
  virtual BegunTerm BeginTerm(const TermClaim& claim) = 0;
  // Not taken: the same, only while the holder's lease has run out by the
  // server's clock, checked in the statement that bumps the term (epoch 0
  // when it was renewed meanwhile).
  virtual BegunTerm BeginTermOverExpiredLease(const TermClaim& claim) = 0;
  // Once a term began: whether it is still the current one, as the server
  // sees it now, renewing its lease; a session without the lock takes it
  // when it has come free.
  virtual HeldState Held() = 0;
  // Not taken: the holder's lease by the server's clock, for a lease of the
  // pair's fence (at least `claim.fenceMs`) and a second; once it has run
  // out, the holder's lock session is ended (its daemon stopped or paused
  // while its kernel keeps the session alive), waiting a moment for it to go.
  virtual LeaseState EndExpiredHolder(const TermClaim& claim) = 0;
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

  StoredTerm ReadTerm(const std::string& lockName) override;
  bool TryAcquire() override;
  BegunTerm BeginTerm(const TermClaim& claim) override;
  BegunTerm BeginTermOverExpiredLease(const TermClaim& claim) override;
  HeldState Held() override;
  LeaseState EndExpiredHolder(const TermClaim& claim) override;
  void Release() override;
  void Interrupt() override { session_->Interrupt(); }

  // The session itself: tests ask it what the server has set.
  Database& Session() { return *session_; }

 private:
  ResultSet Ask(const std::string& sql, const DbParams& params);
  BegunTerm Began(const ResultSet& row, const std::string& lockName);

  std::unique_ptr<Database> session_;
  AdvisoryLockKey key_;
  LockSessionTimeouts timeouts_;
  bool prepared_ = false;  // this connection has its name and keepalives
  int64_t sessionPid_ = 0;  // its server process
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
