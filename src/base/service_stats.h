// Counters and timings of the running service, for the operators' dashboards.
// Each subsystem adds to them at the one place where it decides an outcome; the
// metrics endpoint's thread reads them while the service runs. Every field is
// an atomic used with relaxed order: a reader sees each figure whole, though
// not all figures at one instant. Safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace korvex {

// Durations for the figures only: never used to decide anything, so they are
// read straight from the monotonic clock instead of the injected tick count,
// whose milliseconds are too coarse for a statement of 50 µs.
inline uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Upper bounds of a histogram's buckets in nanoseconds, ascending; +Inf follows.
struct BucketBounds {
  static constexpr size_t kMax = 16;
  std::array<uint64_t, kMax> upperNs{};
  size_t size = 0;
};

// A whole login dialogue: half a millisecond on an idle daemon, seconds when clients queue.
inline constexpr BucketBounds kDialogueBuckets{
    {100'000, 250'000, 500'000, 1'000'000, 2'500'000, 5'000'000, 10'000'000, 25'000'000, 50'000'000, 100'000'000,
     250'000'000, 500'000'000, 1'000'000'000, 2'500'000'000, 5'000'000'000, 10'000'000'000},
    16};
// The account check and single statements: tens of microseconds up to the 5 s time-out.
inline constexpr BucketBounds kStatementBuckets{
    {25'000, 50'000, 100'000, 250'000, 500'000, 1'000'000, 2'500'000, 5'000'000, 10'000'000, 25'000'000, 50'000'000,
     100'000'000, 250'000'000, 1'000'000'000, 5'000'000'000},
    15};

class Histogram {
 public:
  Histogram() : Histogram(kStatementBuckets) {}
  explicit Histogram(const BucketBounds& bounds) : bounds_(bounds) {}
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  void Observe(uint64_t ns);

  struct Reading {
    BucketBounds bounds;
    std::array<uint64_t, BucketBounds::kMax + 1> cumulative{};  // per bound, then +Inf (= count)
    uint64_t count = 0;
    uint64_t sumNs = 0;
  };
  // Cumulative counts read bucket by bucket; count is the +Inf bucket of the same reading.
  Reading Read() const;

 private:
  const BucketBounds& bounds_;
  std::array<std::atomic<uint64_t>, BucketBounds::kMax + 1> buckets_{};  // not cumulative
  std::atomic<uint64_t> sumNs_{0};
};

// The outcomes of the account check: 0 success, 1..10 its refusal codes.
inline constexpr size_t kLoginOutcomeCount = 11;
// The label of each outcome, in code order; a fixed set, never an account.
std::string_view LoginOutcomeLabel(size_t code);

// Why a new client connection was refused before it got a session.
enum class RefusalCause : size_t {
  kServiceOff,  // the operator disabled the service
  kBlockList,   // Black IPs
  kPerAddress,  // [adv] MaxConnectionsPerIP
  kAntiDos,     // the anti-DOS block list, or one connection per address in the mode
  kCount
};
std::string_view RefusalCauseLabel(RefusalCause cause);

enum class GuardReportResult : size_t { kVerified, kRejected, kCount };
std::string_view GuardReportResultLabel(GuardReportResult result);

// Why the daemon closed a client connection, counted where that is decided.
enum class CloseReason : size_t {
  kIdle,         // no whole frame within the idle limit
  kSendLimit,    // the client did not take an answer within the send wait
  kHeldReplies,  // more replies waiting for database writes than a client may have
  kProtocol,     // a malformed frame, or input out of turn
  kCount
};
std::string_view CloseReasonLabel(CloseReason reason);

// What made the daemon open its database connection anew.
enum class ReconnectTrigger : size_t {
  kLost,   // a statement found the connection gone
  kProbe,  // the reconnect probe after a failed read
  kCount
};
std::string_view ReconnectTriggerLabel(ReconnectTrigger trigger);

enum class ListenPort : size_t { kClient, kWorld, kCount };
std::string_view ListenPortLabel(ListenPort port);

// The forms a password may be stored in, as the accounts are counted by them.
enum class PasswordForm : size_t {
  kArgon2id,
  kSaltedMd5,  // md5password, with [ext] md5password set
  kLegacy,     // the `password` column, under the site's scheme
  kMd5,
  kSha1,
  kNone,      // nothing stored: the account cannot log in
  kUnusable,  // pwhash holds something other than an argon2id string
  kCount
};
std::string_view PasswordFormLabel(PasswordForm form);
inline constexpr size_t kPasswordFormCount = static_cast<size_t>(PasswordForm::kCount);

// What the daemon does in a pair that shares one database. A daemon without
// standby mode is active from its start.
enum class ServiceRole : size_t {
  kStandby,   // waits for the lock; nothing listens
  kStarting,  // holds the lock; waits out the former active's bound, rebuilds its state, opens the ports
  kActive,    // serves both ports
  kDraining,  // stepping down: the client port is closed, the dialogues in flight finish
  kCount
};
std::string_view ServiceRoleLabel(ServiceRole role);

// Why an active daemon stopped serving.
enum class ServingStop : size_t {
  kLockUnproven,  // it could not show within [standby] FenceMs that it still holds the lock
  kLockLost,      // the lock's session is gone, or the server says it no longer holds it
  kListener,      // a port could not be opened, or the listener failed
  kStepDown,      // the operator's step-down
  kCount
};
std::string_view ServingStopLabel(ServingStop cause);

// Statement ids of the database catalogue fit below this.
inline constexpr size_t kMaxStatementIds = 48;

struct ServiceStats {
  template <size_t N>
  using Counters = std::array<std::atomic<uint64_t>, N>;

  static void Add(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

  Counters<kLoginOutcomeCount> logins{};
  std::atomic<uint64_t> playGrants{0};
  std::atomic<uint64_t> playRefusals{0};
  std::atomic<uint64_t> connectionsServed{0};
  // Logins refused at once because the daemon could not take the check: the
  // workers' queue, or the writer's backlog, was full.
  std::atomic<uint64_t> loginsRefusedBusy{0};
  // argon2id hashes the account checks computed, dummies included.
  std::atomic<uint64_t> passwordHashes{0};
  // Checks refused because the stored hash asked for more than [password] Argon2CheckLimit allows.
  std::atomic<uint64_t> passwordsOverCost{0};
  // Answers owed to clients that waited past [adv] ReplyWait and were refused.
  std::atomic<uint64_t> repliesOverdue{0};
  Counters<static_cast<size_t>(RefusalCause::kCount)> refusals{};
  Counters<static_cast<size_t>(GuardReportResult::kCount)> guardReports{};

  Counters<static_cast<size_t>(CloseReason::kCount)> clientCloses{};
  // World links closed because their send buffer was full.
  std::atomic<uint64_t> worldOverflows{0};
  // Accepts that failed for want of descriptors or memory.
  Counters<static_cast<size_t>(ListenPort::kCount)> acceptFailures{};
  // Time with every client entry in use.
  std::atomic<uint64_t> clientTableFullMs{0};
  // The anti-DOS mode switched on.
  std::atomic<uint64_t> antiDosSwitches{0};
  Counters<static_cast<size_t>(ReconnectTrigger::kCount)> dbReconnects{};
  // Standby mode: the times this daemon took over, and stopped serving, by why.
  std::atomic<uint64_t> takeovers{0};
  Counters<static_cast<size_t>(ServingStop::kCount)> servingStops{};
  // The lock's questions: how long each took, and those that failed.
  Histogram lockQuestion{kStatementBuckets};
  std::atomic<uint64_t> lockQuestionFailures{0};

  Histogram loginDialogue{kDialogueBuckets};  // connect to LoginOk or LoginFail
  Histogram accountCheck{kStatementBuckets};
  std::array<Histogram, kMaxStatementIds> statements{};  // by statement id
  Counters<kMaxStatementIds> statementFailures{};
  Histogram dbCommit{kStatementBuckets};  // the database writer's COMMITs that succeeded

  // Kept current where they change.
  std::atomic<int64_t> clientEntries{0};  // client connections with a session
  std::atomic<int64_t> worldEntries{0};   // world-server connections
  std::atomic<bool> antiDosMode{false};
  std::atomic<int64_t> standbyTerm{0};  // the term this daemon holds in standby mode; 0: none
  // The database connection as the last statement found it: 1 when it
  // reached the server (whether or not the statement itself failed), 0 when
  // it could not be made or was gone, until a statement (the probe's among
  // them) reaches the server again; -1 before the first statement.
  std::atomic<int> databaseUp{-1};
  // The tables' sizes, set when the listener starts.
  std::atomic<int64_t> clientCapacity{0};
  std::atomic<int64_t> worldCapacity{0};
  std::atomic<int64_t> writerQueueDepth{0};  // writes queued for the database writer or running
  // Accounts on each password form at the last count (made only with argon2id on).
  std::array<std::atomic<int64_t>, kPasswordFormCount> passwordForms{};
  std::atomic<bool> passwordFormsCounted{false};
  // Set by the main thread as it changes; read by the metrics endpoint without asking it.
  std::atomic<ServiceRole> role{ServiceRole::kActive};

  void CountLogin(int result) {
    if (result >= 0 && static_cast<size_t>(result) < kLoginOutcomeCount) Add(logins[static_cast<size_t>(result)]);
  }
  void CountRefusal(RefusalCause cause) { Add(refusals[static_cast<size_t>(cause)]); }
  void CountGuardReport(GuardReportResult result) { Add(guardReports[static_cast<size_t>(result)]); }
  void CountClose(CloseReason reason) { Add(clientCloses[static_cast<size_t>(reason)]); }
  void CountReconnect(ReconnectTrigger trigger) { Add(dbReconnects[static_cast<size_t>(trigger)]); }
  void CountAcceptFailure(ListenPort port) { Add(acceptFailures[static_cast<size_t>(port)]); }
  void CountServingStop(ServingStop cause) { Add(servingStops[static_cast<size_t>(cause)]); }
  void SetDatabaseUp(bool up) { databaseUp.store(up ? 1 : 0, std::memory_order_relaxed); }
  void ObserveStatement(size_t id, uint64_t ns, bool ran);
};

}  // namespace korvex
