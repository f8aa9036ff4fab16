// The standby lock's questions on a thread of their own: each may wait on the
// network (bounded by the lock session's keepalives and user timeout), and
// the main thread never does. One question at a time; its answer is posted
// to the main loop. Ask and Stop: main thread; the lock itself: the worker's
// thread only, and after Stop the caller's.
#pragma once

#include <functional>
#include <memory>

#include "base/service_stats.h"
#include "base/worker_pool.h"
#include "daemon/standby_role.h"
#include "db/advisory_lock.h"
#include "net/main_loop.h"

namespace korvex {

// One question asked of `lock`, on the calling thread: what the worker runs.
// Taking the lock first checks the pair's time zone (a daemon whose zone
// differs tries nothing), then tries the lock, then the holder's lease: once
// that has run out by the server's clock the holder's session is ended and
// the lock taken, or, when the session would not end, the term alone.
LockAnswer AnswerLockQuestion(StandbyLock& lock, const TermClaim& claim, LockQuestion question);

class LockWorker final : public LockQuestions {
 public:
  // `claim`: what a term this daemon begins records.
  LockWorker(std::unique_ptr<StandbyLock> lock, TermClaim claim, MainLoop& loop, ServiceStats& stats);
  // Stop.
  ~LockWorker() override;
  LockWorker(const LockWorker&) = delete;
  LockWorker& operator=(const LockWorker&) = delete;

  bool Ask(LockQuestion question, std::function<void(LockAnswer)> done) override;
  // Cuts the question being asked (its socket closed), refuses later ones,
  // and lets go of the lock: the server ends its session.
  void Stop();

 private:
  std::unique_ptr<StandbyLock> lock_;
  TermClaim claim_;
  MainLoop& loop_;
  ServiceStats& stats_;
  WorkerPool pool_{1, 1};  // last: its thread starts once the rest is ready
};

}  // namespace korvex
