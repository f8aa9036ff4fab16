// The role of a daemon that shares its database with another: standby until
// it takes the lock, then active, and back to standby when it cannot show
// that it still holds the lock, when its listener fails, or when the operator
// steps it down. The lock's questions may wait on the network, so they are
// asked elsewhere (LockQuestions) and their answers come back here; the role
// never waits for one. Main thread only.
//
// Timing. The active asks the server whether it still holds the lock about
// once a second, and serves only while its last proof, counted from when
// that question was sent, is younger than [standby] FenceMs. Its age is the
// larger of what the tick and the wall clock say passed: a paused virtual
// machine's tick stands still, and only its wall clock, set forward on
// resume, shows the time lost (set back, it counts as none). A daemon that
// takes the lock waits FenceMs from the answer before it opens its ports:
// whoever held the lock before was last proven before the lock was free, so
// it has stopped serving by then, even when the server dropped its session at
// once (a backend ended by the operator) and even when it never heard of it.
// The fence is the pair's: the larger of this daemon's and the one stored
// with the term it takes over.
//
// A proof that went stale (the process was stopped, a question was slow,
// the wall clock was set forward) stops the serving at once, but the lock is
// not let go yet: the server is asked again, for at most another fence, and
// when its answer shows that the term is still this daemon's, nobody has
// taken over meanwhile (any takeover bumps the term), so it serves again
// without the fence a takeover waits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/service_stats.h"
#include "base/settings.h"

namespace korvex {

enum class LockQuestion { kTryAcquire, kHeld, kRelease };

struct LockAnswer {
  LockQuestion question = LockQuestion::kHeld;
  bool yes = false;   // taken (a term begun), or the term still this daemon's
  bool failed = false;  // the server could not be asked; `error` says why
  std::string error;
  int64_t term = 0;  // taken: the term it began
  int fenceMs = 0;   // taken: the pair's fence for that term
  bool byTerm = false;  // taken without the lock: the holder's lease ran out and its session would not end
  bool lockHeld = false;  // still held: the advisory lock too, not only the term
  // Not taken: what the standby saw of the current term.
  int64_t seenTerm = 0;
  std::string holder;
  int64_t leaseAgeMs = -1;  // since the holder renewed its lease, by the server's clock; -1: none
  int64_t leaseLeftMs = 0;  // until it runs out
  bool endedHolder = false;  // the holder's lease had run out and its session was ended
  bool leftLock = false;  // the lock was free, but the holder's term without it runs: let go again
  // Not tried: the pair's records are written in this zone, not in this daemon's.
  std::string zoneDiffers;
  std::string localZone;  // and this daemon's
};

// Asks the lock's questions one at a time, off the calling thread, and hands
// each answer to `done` on the main thread.
class LockQuestions {
 public:
  virtual ~LockQuestions() = default;
  // False when the question could not be taken (one is still being asked).
  virtual bool Ask(LockQuestion question, std::function<void(LockAnswer)> done) = 0;
};

// What the daemon does for the role, on the main thread.
class RoleActions {
 public:
  virtual ~RoleActions() = default;
  // The lock is taken: what lives in memory is rebuilt (`done` once the
  // world-server registry is read again, whether or not that worked).
  virtual void Rebuild(std::function<void()> done) = 0;
  // The daemon's writes carry this term from now on; once it ends, nothing
  // queued or queued later is written.
  virtual void BeginTerm(int64_t term) = 0;
  virtual void EndTerm() = 0;
  virtual void StartServing() = 0;
  // Every connection and both ports close.
  virtual void StopServing() = 0;
  virtual void CloseClientPort() = 0;
  // The listener runs (it ends when a port cannot be opened).
  virtual bool Serving() const = 0;
  virtual int DialoguesInFlight() const = 0;
  // The role changed; `stop` says why an active daemon stopped serving.
  virtual void RoleChanged(ServiceRole role, std::optional<ServingStop> stop) = 0;
  // For the log: a lock question failed or works again (`trouble`), a step-down's end.
  virtual void Note(const std::string& text, bool trouble) = 0;
};

// What `ctl status` shows of the role.
struct StandbyView {
  ServiceRole role = ServiceRole::kStandby;
  int64_t term = 0;          // this daemon's, or the one it last saw; 0: none known
  std::string holder;        // who holds that term; empty: this daemon, or none known
  bool lockHeld = false;     // this daemon's term: the advisory lock held too
  int64_t proofAgeMs = -1;   // this daemon's term: since the question that last proved it was sent
  int64_t leaseAgeMs = -1;   // another's: since it renewed its lease, by the database's clock
  int fenceMs = 0;           // the fence this daemon keeps
  bool rechecking = false;   // stopped on a stale proof, asking again before letting go
  std::string zoneDiffers;   // the pair's zone, when this daemon's differs and it does not serve

  // The term shown is this daemon's (held, or asked about again).
  bool OwnTerm() const { return role != ServiceRole::kStandby || rechecking; }
};

class StandbyRole {
 public:
  using StepDownReply = std::function<void(bool ok, std::string text)>;

  StandbyRole(const Clock& clock, const TSettings& settings, LockQuestions& lock, RoleActions& actions);

  // Runs the role: asks what is due, starts or stops serving. Returns the
  // longest wait before it must run again (for the main loop's turn hook).
  int Tick();
  ServiceRole Role() const { return role_; }
  // The operator's step-down: the client port closes, the dialogues in
  // flight finish (for [standby] DrainSeconds at most), then every
  // connection closes and the lock is let go. `reply` runs at once, saying
  // whether the step-down began; its end is noted for the log.
  void StepDown(const StepDownReply& reply);

  // Between two questions, and between a release and the next try.
  uint64_t IntervalMs() const;
  // The fence kept: the pair's, once a term was taken.
  int FenceMs() const;
  StandbyView View() const;

 private:
  // Both clocks, read as a question is sent.
  struct Instant {
    uint64_t tick = 0;
    int64_t wallMs = 0;
  };

  bool Ask(LockQuestion question);
  void Answered(const LockAnswer& answer, const Instant& askedAt);
  void Acquired(const LockAnswer& answer, const Instant& askedAt);
  void Standing(const LockAnswer& answer);
  // Back to standby; what was served closes, and the lock is let go, or,
  // with `recheck`, asked about again first.
  void ToStandby(ServingStop stop, bool recheck = false);
  void Rechecked(const LockAnswer& answer, const Instant& askedAt);
  void Become(ServiceRole role, std::optional<ServingStop> stop = std::nullopt);
  Instant Read() const;
  // Since `then`, by whichever clock says more.
  uint64_t Since(const Instant& then) const;
  bool WithinFence(const Instant& askedAt) const;
  // Until the last proof is stale; 0 once it is, or with none.
  uint64_t ProofLeftMs() const;
  int WaitUntil(uint64_t now, uint64_t due) const;

  const Clock& clock_;
  const TSettings& settings_;
  LockQuestions& lock_;
  RoleActions& actions_;

  ServiceRole role_ = ServiceRole::kStandby;
  bool asking_ = false;
  uint64_t nextQuestion_ = 0;   // tick before which no question is asked
  Instant proofAskedAt_;        // when the question that last proved the lock held was sent
  bool proven_ = false;
  uint64_t servingAt_ = 0;      // a daemon that took the lock serves from then
  uint64_t rebuildRound_ = 0;   // the rebuild an answer is for
  bool rebuilt_ = false;
  bool releaseOwed_ = false;    // the lock's session is ended before the next try
  bool troubled_ = false;       // the last question failed (logged once per run of failures)
  bool endedHolder_ = false;    // the last try ended a holder whose lease ran out
  uint64_t drainUntil_ = 0;
  int pairFenceMs_ = 0;         // stored with the last term taken
  int64_t term_ = 0;            // the term this daemon took last
  bool lockHeld_ = false;       // its advisory lock too (the last proof said)
  bool rechecking_ = false;     // a stale proof stopped the serving; the term is asked about again
  uint64_t recheckUntil_ = 0;   // no question of the recheck is sent from then on
  int64_t seenTerm_ = 0;        // standby: the term row the last try saw
  std::string seenHolder_;
  int64_t leaseAgeMs_ = -1;
  std::string zoneDiffers_;     // the last try found the pair's zone differs from this daemon's
};

}  // namespace korvex
