// The standby lock on PostgreSQL.
#include "db/advisory_lock.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "db/odbc_database.h"
#include "db/pg_database.h"
#include "db/write_behind.h"

namespace korvex {
namespace {

// "KRVX": the space of every Korvex lock, so that another application's
// advisory locks on the same database never meet ours.
constexpr int32_t kKorvexLockSpace = 0x4B525658;

constexpr int kKeepaliveIntervalSeconds = 1;
constexpr int kKeepaliveCount = 3;
// What the server waits beyond the fence before it drops a silent session.
constexpr int kDropMarginMs = kKeepaliveIntervalSeconds * kKeepaliveCount * 1000;

// The server's side of the session: its name for pg_stat_activity, and
// when it gives up on a client that went silent.
const std::string kPrepareSession =
    "SELECT set_config('application_name', ?, false) AS name, set_config('tcp_keepalives_idle', ?, false) AS idle, "
    "set_config('tcp_keepalives_interval', ?, false) AS step, set_config('tcp_keepalives_count', ?, false) AS count, "
    "set_config('tcp_user_timeout', ?, false) AS unacked, pg_backend_pid() AS pid";
const std::string kTryLock = "SELECT CAST(pg_try_advisory_lock(?, ?) AS integer) AS taken, pg_backend_pid() AS pid";
// The two-key form shows as objsubid 2.
const std::string kHeld =
    "SELECT COUNT(*) AS held FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND granted "
    "AND classid = CAST(? AS oid) AND objid = CAST(? AS oid) AND objsubid = 2";

// The former holder's data sessions go first: a transaction of theirs left
// open (its client frozen) would hold the term row and keep the new term
// waiting. Only sessions of this database's user: the server refuses others.
const std::string kEndOthers =
    "SELECT COUNT(pg_terminate_backend(pid)) AS ended FROM pg_stat_activity WHERE datname = current_database() "
    "AND pid <> pg_backend_pid() AND usename = current_user AND left(application_name, length(CAST(? AS text))) = ? "
    "AND application_name <> ?";
const std::string kReadTerm =
    "SELECT epoch, holder, fence_ms, time_zone FROM korvex_term WHERE lock_name = CAST(? AS varchar)";
// The term and its lease begin in one statement, so that no standby ever
// sees the new term beside the former one's lease. The pair's fence is the
// larger of the stored one and the claim's. Not over a holder that took its
// term without the lock and renews its lease still: the lock came free when
// the stale session that kept it ended, and is that holder's to take (no row).
const std::string kNewTerm =
    "WITH term AS (INSERT INTO korvex_term (lock_name, epoch, holder, fence_ms, time_zone, began) "
    "VALUES (CAST(? AS varchar), 1, CAST(? AS varchar), CAST(? AS integer), CAST(? AS varchar), now()) "
    "ON CONFLICT (lock_name) DO UPDATE SET epoch = korvex_term.epoch + 1, holder = EXCLUDED.holder, "
    "fence_ms = GREATEST(korvex_term.fence_ms, EXCLUDED.fence_ms), time_zone = EXCLUDED.time_zone, "
    "began = EXCLUDED.began WHERE NOT EXISTS (SELECT 1 FROM korvex_lease l WHERE l.lock_name = korvex_term.lock_name "
    "AND l.epoch = korvex_term.epoch AND NOT l.locked AND l.renewed >= now() - (GREATEST(korvex_term.fence_ms, "
    "EXCLUDED.fence_ms) + CAST(? AS integer)) * interval '1 millisecond') RETURNING epoch, fence_ms)"
    ", lease AS (INSERT INTO korvex_lease (lock_name, epoch, renewed, locked) SELECT CAST(? AS varchar), epoch, "
    "now(), true FROM term ON CONFLICT (lock_name) DO UPDATE SET epoch = EXCLUDED.epoch, renewed = EXCLUDED.renewed, "
    "locked = true RETURNING epoch) SELECT lease.epoch, term.fence_ms FROM lease JOIN term ON term.epoch = lease.epoch";
// The same without the lock: the term is bumped only while the lease of
// the current one has run out, judged in this statement by the server's
// clock; no row when it was renewed meanwhile.
const std::string kNewTermOverExpiredLease =
    "WITH term AS (UPDATE korvex_term t SET epoch = t.epoch + 1, holder = CAST(? AS varchar), "
    "fence_ms = GREATEST(t.fence_ms, CAST(? AS integer)), time_zone = CAST(? AS varchar), began = now() "
    "FROM korvex_lease l WHERE t.lock_name = CAST(? AS varchar) AND l.lock_name = t.lock_name "
    "AND l.renewed < now() - (GREATEST(t.fence_ms, CAST(? AS integer)) + CAST(? AS integer)) "
    "* interval '1 millisecond' RETURNING t.epoch, t.fence_ms) "
    ", lease AS (UPDATE korvex_lease SET epoch = term.epoch, renewed = now(), locked = false FROM term "
    "WHERE korvex_lease.lock_name = CAST(? AS varchar) RETURNING term.epoch, term.fence_ms) "
    "SELECT epoch, fence_ms FROM lease";
// Whether this session's term is still the current one, its lease renewed
// in the same round trip; a session that took the term without the lock
// takes the lock once it has come free (its stale holder ended at last).
// Only in the session the term began in: one the client library opened anew
// in its place renews nothing and takes nothing.
const std::string kHeldRenewing =
    "WITH held AS (SELECT CASE WHEN pg_backend_pid() <> CAST(? AS integer) THEN 0 WHEN EXISTS (SELECT 1 FROM "
    "pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND granted AND classid = CAST(? AS oid) "
    "AND objid = CAST(? AS oid) AND objsubid = 2) THEN 1 ELSE CAST(pg_try_advisory_lock(?, ?) AS integer) END AS n), "
    "renewed AS (UPDATE korvex_lease SET renewed = now(), locked = (SELECT n FROM held) > 0 "
    "WHERE lock_name = CAST(? AS varchar) "
    "AND epoch = CAST(? AS bigint) AND pg_backend_pid() = CAST(? AS integer) RETURNING 1) "
    "SELECT (SELECT n FROM held) AS held, (SELECT COUNT(*) FROM renewed) AS renewed, pg_backend_pid() AS pid";
// The holder's lease by the server's clock; once it ran out, the holder's
// lock session is ended, waiting a moment for its backend to go (a backend
// that is itself stopped does not, and keeps the lock).
const std::string kEndExpired =
    "WITH lease AS (SELECT CAST(EXTRACT(EPOCH FROM now() - l.renewed) * 1000 AS bigint) AS age_ms, "
    "GREATEST(t.fence_ms, CAST(? AS integer)) + CAST(? AS integer) AS lease_ms "
    "FROM korvex_lease l JOIN korvex_term t ON t.lock_name = l.lock_name WHERE l.lock_name = CAST(? AS varchar)), "
    "ended AS (SELECT SUM(CASE WHEN pg_terminate_backend(k.pid, CAST(? AS bigint)) THEN 1 ELSE 0 END) AS n "
    "FROM pg_locks k WHERE k.locktype = 'advisory' AND k.granted AND k.classid = CAST(? AS oid) "
    "AND k.objid = CAST(? AS oid) AND k.objsubid = 2 AND EXISTS (SELECT 1 FROM lease WHERE age_ms > lease_ms)) "
    "SELECT COALESCE((SELECT age_ms FROM lease), -1) AS age_ms, COALESCE((SELECT lease_ms FROM lease), 0) AS lease_ms, "
    "COALESCE((SELECT n FROM ended), 0) AS ended";
const std::string kHoldTerm = "SELECT korvex_hold_term(CAST(? AS varchar), CAST(? AS bigint)) AS held";

// How long a standby waits for an expired holder's backend to end: a
// running one ends in milliseconds; one that is itself stopped never does,
// and the term is taken without the lock instead.
constexpr int kEndHolderWaitMs = 250;

// application_name keeps 63 bytes; a longer name would never compare equal.
constexpr size_t kApplicationNameMax = 63;

std::string SessionSafe(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_' || c == ':';
    out += plain ? c : '_';
  }
  return out;
}

}  // namespace

std::string DaemonIdentity() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return SessionSafe(host).substr(0, 40) + ":" + std::to_string(getpid());
}

std::string DaemonSessionPrefix(std::string_view lockName) {
  return fmt::format("korvexd/{:08x}/", static_cast<uint32_t>(LockKeyFor(lockName).id));
}

std::string DaemonSessionName(const TSettings& settings) {
  if (!settings.StandbyEnabled) return {};
  return (DaemonSessionPrefix(settings.StandbyLockName) + DaemonIdentity()).substr(0, kApplicationNameMax);
}

TermFence FenceForTerm(const std::string& lockName, int64_t epoch) { return {kHoldTerm, {lockName, epoch}}; }

AdvisoryLockKey LockKeyFor(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return {kKorvexLockSpace, static_cast<int32_t>(hash & 0x7FFFFFFFu)};
}

LockSessionTimeouts LockSessionTimeoutsFor(int fenceMs) {
  LockSessionTimeouts t;
  // Whole seconds, rounded up: the idle time alone already covers the fence.
  t.keepaliveIdleSeconds = std::max(1, (fenceMs + 999) / 1000);
  t.keepaliveIntervalSeconds = kKeepaliveIntervalSeconds;
  t.keepaliveCount = kKeepaliveCount;
  t.userTimeoutMs = std::max(fenceMs, 0) + kDropMarginMs;
  return t;
}

int ServerDropMs(const LockSessionTimeouts& t) {
  const int keepalives = (t.keepaliveIdleSeconds + t.keepaliveIntervalSeconds * t.keepaliveCount) * 1000;
  return std::min(keepalives, t.userTimeoutMs);
}

AdvisoryLock::AdvisoryLock(std::unique_ptr<Database> session, AdvisoryLockKey key, LockSessionTimeouts timeouts)
    : session_(std::move(session)), key_(key), timeouts_(timeouts) {}

AdvisoryLock::~AdvisoryLock() { Release(); }

ResultSet AdvisoryLock::Ask(const std::string& sql, const DbParams& params) {
  try {
    if (!prepared_) {
      sessionPid_ = session_
                        ->Select(kPrepareSession, {std::string(kLockSessionName),
                                                   std::to_string(timeouts_.keepaliveIdleSeconds),
                                                   std::to_string(timeouts_.keepaliveIntervalSeconds),
                                                   std::to_string(timeouts_.keepaliveCount),
                                                   std::to_string(timeouts_.userTimeoutMs)})
                        .AsInteger("pid");
      prepared_ = true;
    }
    ResultSet row = session_->Select(sql, params);
    // The client library may have opened a new session in place of one the
    // server ended: the lock and the term stayed with the old one, and the
    // new one lacks its name and keepalives.
    if (row.HasColumn("pid") && !row.IsEmpty() && row.AsInteger("pid") != sessionPid_) {
      throw DbError("the lock's session ended; the client library opened another in its place",
                    DbFailure::ConnectionLost);
    }
    return row;
  } catch (...) {
    // Whatever the server did with the question, the session goes with it:
    // a lock taken by a question whose answer was lost is let go at once.
    Release();
    throw;
  }
}

bool AdvisoryLock::TryAcquire() {
  return Ask(kTryLock, {int64_t{key_.space}, int64_t{key_.id}}).AsInteger("taken") != 0;
}

StoredTerm AdvisoryLock::ReadTerm(const std::string& lockName) {
  const ResultSet row = Ask(kReadTerm, {lockName});
  StoredTerm term;
  if (row.IsEmpty()) return term;
  term.epoch = row.AsInteger("epoch");
  term.holder = row.AsText("holder");
  term.fenceMs = static_cast<int>(row.AsInteger("fence_ms"));
  term.timeZone = row.AsText("time_zone");
  return term;
}

BegunTerm AdvisoryLock::Began(const ResultSet& row, const std::string& lockName) {
  BegunTerm begun;
  if (row.IsEmpty()) return begun;
  begun.epoch = row.AsInteger("epoch");
  begun.fenceMs = static_cast<int>(row.AsInteger("fence_ms"));
  termLock_ = lockName;
  term_ = begun.epoch;
  return begun;
}

BegunTerm AdvisoryLock::BeginTerm(const TermClaim& claim) {
  Ask(kEndOthers, {claim.sessionPrefix, claim.sessionPrefix, claim.ownSessions});
  return Began(Ask(kNewTerm, {claim.lockName, claim.holder, int64_t{claim.fenceMs}, claim.timeZone,
                              int64_t{LeaseMsFor(0)}, claim.lockName}),
               claim.lockName);
}

BegunTerm AdvisoryLock::BeginTermOverExpiredLease(const TermClaim& claim) {
  Ask(kEndOthers, {claim.sessionPrefix, claim.sessionPrefix, claim.ownSessions});
  return Began(Ask(kNewTermOverExpiredLease,
                   {claim.holder, int64_t{claim.fenceMs}, claim.timeZone, claim.lockName, int64_t{claim.fenceMs},
                    int64_t{LeaseMsFor(0)}, claim.lockName}),
               claim.lockName);
}

HeldState AdvisoryLock::Held() {
  HeldState state;
  if (term_ == 0) {
    state.lock = Ask(kHeld, {int64_t{key_.space}, int64_t{key_.id}}).AsInteger("held") > 0;
    return state;
  }
  const ResultSet row = Ask(kHeldRenewing, {sessionPid_, int64_t{key_.space}, int64_t{key_.id}, int64_t{key_.space},
                                            int64_t{key_.id}, termLock_, term_, sessionPid_});
  state.lock = row.AsInteger("held") > 0;
  state.term = row.AsInteger("renewed") > 0;
  return state;
}

LeaseState AdvisoryLock::EndExpiredHolder(const TermClaim& claim) {
  const ResultSet row = Ask(kEndExpired, {int64_t{claim.fenceMs}, int64_t{LeaseMsFor(0)}, claim.lockName,
                                          int64_t{kEndHolderWaitMs}, int64_t{key_.space}, int64_t{key_.id}});
  LeaseState lease;
  lease.ageMs = row.AsInteger("age_ms");
  lease.leaseMs = row.AsInteger("lease_ms");
  lease.endedHolder = row.AsInteger("ended") > 0;
  return lease;
}

void AdvisoryLock::Release() {
  prepared_ = false;
  term_ = 0;
  try {
    session_->Close();
  } catch (...) {
    // A connection that cannot even be closed is gone already.
  }
}

std::string WithLockSessionOptions(const std::string& connectionString, const LockSessionTimeouts& t) {
  return WithPqKeepalives(connectionString, t.keepaliveIdleSeconds, t.keepaliveIntervalSeconds, t.keepaliveCount,
                          t.userTimeoutMs);
}

std::unique_ptr<AdvisoryLock> MakeStandbyLock(const DbConnection& connection, std::string_view lockName, int fenceMs,
                                              std::string& why) {
  if (!connection.libpq && (!connection.odbc || connection.dialect != Dialect::Postgresql)) {
    why = connection.odbc ? "the database is SQL Server; the lock two daemons share is PostgreSQL's"
                          : "the database is SQLite, a file that two machines cannot share a lock on";
    return nullptr;
  }
  const LockSessionTimeouts timeouts = LockSessionTimeoutsFor(fenceMs);
  if (connection.libpq) {
    // The client side's keepalives and user timeout as connection
    // parameters; a question without an answer in time closes the socket.
    PgLimits limits;
    limits.keepalivesIdleS = timeouts.keepaliveIdleSeconds;
    limits.keepalivesIntervalS = timeouts.keepaliveIntervalSeconds;
    limits.keepalivesCount = timeouts.keepaliveCount;
    limits.tcpUserTimeoutMs = timeouts.userTimeoutMs;
    limits.wait = std::chrono::milliseconds(std::max(1000, fenceMs));
    return std::make_unique<AdvisoryLock>(std::make_unique<PgDatabase>(connection.connectionString, limits),
                                          LockKeyFor(lockName), timeouts);
  }
  return std::make_unique<AdvisoryLock>(
      std::make_unique<OdbcDatabase>(WithLockSessionOptions(connection.connectionString, timeouts),
                                     Dialect::Postgresql),
      LockKeyFor(lockName), timeouts);
}

}  // namespace korvex
