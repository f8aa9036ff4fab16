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
    "set_config('tcp_user_timeout', ?, false) AS unacked";
const std::string kTryLock = "SELECT CAST(pg_try_advisory_lock(?, ?) AS integer) AS taken";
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
const std::string kNewTerm =
    "INSERT INTO korvex_term (lock_name, epoch, holder, fence_ms, time_zone, began) "
    "VALUES (CAST(? AS varchar), 1, CAST(? AS varchar), CAST(? AS integer), CAST(? AS varchar), now()) "
    "ON CONFLICT (lock_name) DO UPDATE SET epoch = korvex_term.epoch + 1, holder = EXCLUDED.holder, "
    "fence_ms = EXCLUDED.fence_ms, time_zone = EXCLUDED.time_zone, began = EXCLUDED.began RETURNING epoch";
// Once the term row is set, the lease starts with it.
const std::string kNewLease =
    "INSERT INTO korvex_lease (lock_name, epoch, renewed) VALUES (CAST(? AS varchar), CAST(? AS bigint), now()) "
    "ON CONFLICT (lock_name) DO UPDATE SET epoch = EXCLUDED.epoch, renewed = EXCLUDED.renewed RETURNING epoch";
// Whether this session holds the lock, and the lease renewed in the same
// round trip while it does and the term is still its own.
const std::string kHeldRenewing =
    "WITH held AS (SELECT COUNT(*) AS n FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid() "
    "AND granted AND classid = CAST(? AS oid) AND objid = CAST(? AS oid) AND objsubid = 2), "
    "renewed AS (UPDATE korvex_lease SET renewed = now() WHERE lock_name = CAST(? AS varchar) "
    "AND epoch = CAST(? AS bigint) AND (SELECT n FROM held) > 0 RETURNING 1) "
    "SELECT (SELECT n FROM held) AS held, (SELECT COUNT(*) FROM renewed) AS renewed";
// The holder's session, ended when its lease ran out by the server's clock.
const std::string kEndExpired =
    "SELECT COUNT(pg_terminate_backend(l.pid)) AS ended FROM pg_locks l JOIN korvex_lease s "
    "ON s.lock_name = CAST(? AS varchar) WHERE l.locktype = 'advisory' AND l.granted "
    "AND l.classid = CAST(? AS oid) AND l.objid = CAST(? AS oid) AND l.objsubid = 2 "
    "AND s.renewed < now() - CAST(? AS integer) * interval '1 millisecond'";
const std::string kHoldTerm = "SELECT korvex_hold_term(CAST(? AS varchar), CAST(? AS bigint)) AS held";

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
      session_->Select(kPrepareSession, {std::string(kLockSessionName), std::to_string(timeouts_.keepaliveIdleSeconds),
                                         std::to_string(timeouts_.keepaliveIntervalSeconds),
                                         std::to_string(timeouts_.keepaliveCount),
                                         std::to_string(timeouts_.userTimeoutMs)});
      prepared_ = true;
    }
    return session_->Select(sql, params);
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

int64_t AdvisoryLock::BeginTerm(const TermClaim& claim) {
  Ask(kEndOthers, {claim.sessionPrefix, claim.sessionPrefix, claim.ownSessions});
  const int64_t epoch =
      Ask(kNewTerm, {claim.lockName, claim.holder, int64_t{claim.fenceMs}, claim.timeZone}).AsInteger("epoch");
  Ask(kNewLease, {claim.lockName, epoch});
  termLock_ = claim.lockName;
  term_ = epoch;
  return epoch;
}

bool AdvisoryLock::Held() {
  if (term_ == 0) return Ask(kHeld, {int64_t{key_.space}, int64_t{key_.id}}).AsInteger("held") > 0;
  const ResultSet row = Ask(kHeldRenewing, {int64_t{key_.space}, int64_t{key_.id}, termLock_, term_});
  return row.AsInteger("held") > 0 && row.AsInteger("renewed") > 0;
}

bool AdvisoryLock::EndExpiredHolder(const std::string& lockName, int leaseMs) {
  return Ask(kEndExpired, {lockName, int64_t{key_.space}, int64_t{key_.id}, int64_t{leaseMs}}).AsInteger("ended") > 0;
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
