// A job for the database workers. A worker takes every job waiting when it
// wakes and runs the batch in two steps: each job's Prepare (what comes before
// its one read, and the read itself as a plan), then the planned reads of the
// whole batch together, then each job's Finish with its rows. The results of
// the batch reach the main thread together, where each job's Deliver runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "db/db_worker.h"
#include "db/result_set.h"

namespace korvex {

class WorkerJob {
 public:
  virtual ~WorkerJob() = default;

  // On the worker: the work up to the job's read, and that read, or nothing
  // when it plans none (or ends here).
  virtual std::optional<PlannedRead> Prepare(DbWorker&) { return std::nullopt; }
  // On the worker: the rest, with the planned read's rows (nothing when it
  // failed or none was planned).
  virtual void Finish(DbWorker& worker, std::optional<ResultSet> planned) = 0;
  // On the worker, when Prepare or Finish threw: the job ends as a failure.
  virtual void Failed() = 0;
  // On the main thread: the result to whoever waits for it.
  virtual void Deliver() = 0;

  // Set by the query layer when the job is submitted.
  JobTerms terms;
  uint64_t number = 0;
};

// A job whose result is a value of R, handed to `done` on the main thread;
// nothing when it failed or ran out of time.
template <typename R>
class ValueJob : public WorkerJob {
 public:
  explicit ValueJob(std::function<void(std::optional<R>)> done) : done_(std::move(done)) {}
  void Failed() override { value_.reset(); }
  void Deliver() override { done_(std::move(value_)); }

 protected:
  std::optional<R> value_;

 private:
  std::function<void(std::optional<R>)> done_;
};

}  // namespace korvex
