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
  LockAnswer Run(LockQuestion question);

  std::unique_ptr<StandbyLock> lock_;
  TermClaim claim_;
  MainLoop& loop_;
  ServiceStats& stats_;
  WorkerPool pool_{1, 1};  // last: its thread starts once the rest is ready
};

}  // namespace korvex
