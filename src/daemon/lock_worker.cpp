// The lock's questions off the main thread.
#include "daemon/lock_worker.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "base/text.h"
#include "platform/local_zone.h"

namespace korvex {

LockWorker::LockWorker(std::unique_ptr<StandbyLock> lock, TermClaim claim, MainLoop& loop, ServiceStats& stats)
    : lock_(std::move(lock)), claim_(std::move(claim)), loop_(loop), stats_(stats) {}

LockWorker::~LockWorker() { Stop(); }

bool LockWorker::Ask(LockQuestion question, std::function<void(LockAnswer)> done) {
  // The role asks once the last answer is in: the queue is never more than
  // this one question, and a full one is refused, never waited for.
  if (pool_.Waiting() > 0) return false;
  return pool_.TrySubmit([this, question, done = std::move(done)](size_t) mutable {
    const auto started = std::chrono::steady_clock::now();
    LockAnswer answer = AnswerLockQuestion(*lock_, claim_, question);
    stats_.lockQuestion.Observe(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count()));
    if (answer.failed) ServiceStats::Add(stats_.lockQuestionFailures);
    loop_.Post([done = std::move(done), answer = std::move(answer)] { done(answer); });
  });
}

namespace {

constexpr size_t kShownTermTextMax = 128;

void Took(LockAnswer& answer, const BegunTerm& begun, bool byTerm) {
  answer.yes = begun.epoch != 0;
  answer.term = begun.epoch;
  answer.fenceMs = answer.yes ? begun.fenceMs : 0;
  answer.byTerm = byTerm && answer.yes;
}

// Text of the term row as the log, `ctl status` and the metrics show it:
// anyone who can write the row wrote it, so it is cut, and what is not
// printable ASCII (no daemon writes that) becomes '?'.
std::string Shown(std::string_view stored) { return SanitizeText(stored.substr(0, kShownTermTextMax)); }

void TryToTake(StandbyLock& lock, const TermClaim& claim, LockAnswer& answer) {
  const StoredTerm stored = lock.ReadTerm(claim.lockName);
  answer.seenTerm = stored.epoch;
  answer.holder = Shown(stored.holder);
  if (stored.epoch != 0 && !ZonesAgree(stored.timeZone, claim.timeZone)) {
    answer.zoneDiffers = Shown(stored.timeZone);
    answer.localZone = claim.timeZone;
    return;
  }
  if (lock.TryAcquire()) {
    const BegunTerm begun = lock.BeginTerm(claim);
    if (begun.epoch == 0) {
      // The holder took its term without the lock and renews it: the lock
      // is its to take.
      lock.Release();
      answer.leftLock = true;
      return;
    }
    return Took(answer, begun, false);
  }
  const LeaseState lease = lock.EndExpiredHolder(claim);
  answer.leaseAgeMs = lease.ageMs;
  answer.leaseLeftMs = lease.ageMs < 0 ? 0 : std::max<int64_t>(0, lease.leaseMs - lease.ageMs);
  answer.endedHolder = lease.endedHolder;
  if (!lease.Expired()) return;
  if (lease.endedHolder && lock.TryAcquire()) return Took(answer, lock.BeginTerm(claim), false);
  Took(answer, lock.BeginTermOverExpiredLease(claim), true);
}

}  // namespace

LockAnswer AnswerLockQuestion(StandbyLock& lock, const TermClaim& claim, LockQuestion question) {
  LockAnswer answer;
  answer.question = question;
  try {
    switch (question) {
      case LockQuestion::kTryAcquire:
        TryToTake(lock, claim, answer);
        break;
      case LockQuestion::kHeld: {
        const HeldState held = lock.Held();
        answer.yes = held.term;
        answer.lockHeld = held.lock;
        break;
      }
      case LockQuestion::kRelease:
        lock.Release();
        answer.yes = true;
        break;
    }
  } catch (const std::exception& e) {
    answer = LockAnswer{};
    answer.question = question;
    answer.failed = true;
    answer.error = e.what();
    if (answer.error.find("korvex_term") != std::string::npos ||
        answer.error.find("korvex_hold_term") != std::string::npos ||
        answer.error.find("korvex_lease") != std::string::npos) {
      answer.error += " (the database lacks the standby term table: run schema/upgrades/standby-postgresql.sql)";
    }
  } catch (...) {
    answer = LockAnswer{};
    answer.question = question;
    answer.failed = true;
    answer.error = "unknown failure";
  }
  return answer;
}

void LockWorker::Stop() {
  // A question that hangs (a stopped backend, a peer that keeps TCP alive and
  // never answers) must not hold up the daemon's exit: its socket is closed.
  if (lock_) lock_->Interrupt();
  pool_.Stop();
  if (lock_) lock_->Release();
}

}  // namespace korvex
