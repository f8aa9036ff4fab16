// The lock's questions off the main thread.
#include "daemon/lock_worker.h"

#include <chrono>
#include <exception>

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
    LockAnswer answer = Run(question);
    stats_.lockQuestion.Observe(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count()));
    if (answer.failed) ServiceStats::Add(stats_.lockQuestionFailures);
    loop_.Post([done = std::move(done), answer = std::move(answer)] { done(answer); });
  });
}

LockAnswer LockWorker::Run(LockQuestion question) {
  LockAnswer answer;
  answer.question = question;
  try {
    switch (question) {
      case LockQuestion::kTryAcquire:
        answer.yes = lock_->TryAcquire();
        if (answer.yes) {
          answer.term = lock_->BeginTerm(claim_);
        } else {
          answer.endedHolder = lock_->EndExpiredHolder(claim_.lockName, LeaseMsFor(claim_.fenceMs));
        }
        break;
      case LockQuestion::kHeld:
        answer.yes = lock_->Held();
        break;
      case LockQuestion::kRelease:
        lock_->Release();
        answer.yes = true;
        break;
    }
  } catch (const std::exception& e) {
    answer.failed = true;
    answer.error = e.what();
    if (answer.error.find("korvex_term") != std::string::npos ||
        answer.error.find("korvex_hold_term") != std::string::npos) {
      answer.error += " (the database lacks the standby term table: run schema/upgrades/standby-postgresql.sql)";
    }
  } catch (...) {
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
