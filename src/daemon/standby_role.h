// The role of a daemon that shares its database with another: standby until
// it takes the lock, then active, and back to standby when it cannot show
// that it still holds the lock, when its listener fails, or when the operator
// steps it down. The lock's questions may wait on the network, so they are
// asked elsewhere (LockQuestions) and their answers come back here; the role
// never waits for one. Main thread only.
//
// Timing. The active asks the server whether it still holds the lock about
// once a second, and serves only while its last proof, counted from when
// that question was sent, is younger than [standby] FenceMs. A daemon that
// takes the lock waits FenceMs from the answer before it opens its ports:
// whoever held the lock before was last proven before the lock was free, so
// it has stopped serving by then, even when the server dropped its session at
// once (a backend ended by the operator) and even when it never heard of it.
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
  bool yes = false;   // taken, or still held
  bool failed = false;  // the server could not be asked; `error` says why
  std::string error;
  int64_t term = 0;  // taken: the term it began
  bool endedHolder = false;  // not taken: the holder's lease had run out and its session was ended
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

 private:
  bool Ask(LockQuestion question);
  void Answered(const LockAnswer& answer, uint64_t askedAt);
  void Acquired(uint64_t askedAt, int64_t term);
  // Back to standby; what was served closes, and the lock is let go.
  void ToStandby(ServingStop stop);
  void Become(ServiceRole role, std::optional<ServingStop> stop = std::nullopt);
  bool ProofFresh(uint64_t now) const;
  int WaitUntil(uint64_t now, uint64_t due) const;

  const Clock& clock_;
  const TSettings& settings_;
  LockQuestions& lock_;
  RoleActions& actions_;

  ServiceRole role_ = ServiceRole::kStandby;
  bool asking_ = false;
  uint64_t nextQuestion_ = 0;   // tick before which no question is asked
  uint64_t proofAskedAt_ = 0;   // when the question that last proved the lock held was sent
  bool proven_ = false;
  uint64_t servingAt_ = 0;      // a daemon that took the lock serves from then
  uint64_t rebuildRound_ = 0;   // the rebuild an answer is for
  bool rebuilt_ = false;
  bool releaseOwed_ = false;    // the lock's session is ended before the next try
  bool troubled_ = false;       // the last question failed (logged once per run of failures)
  bool endedHolder_ = false;    // the last try ended a holder whose lease ran out
  uint64_t drainUntil_ = 0;
};

}  // namespace korvex
