// A fixed set of threads that take jobs from one bounded queue, oldest first,
// one at a time. Submitting never waits: a full queue is an answer the caller
// turns into a refusal. Each job runs on one of the pool's threads and is told
// which (0 .. Workers()-1), so it can use what that worker owns. What a job
// hands back to the main thread it posts there itself. TrySubmit, Waiting and
// Stop are safe from any thread.
#pragma once

#include <cstddef>
#include <functional>

#include "base/batch_pool.h"

namespace korvex {

class WorkerPool : public BatchPool<std::function<void(size_t worker)>> {
 public:
  using Job = std::function<void(size_t worker)>;

  // `capacity` jobs may wait at most (the running ones not counted). The
  // threads run `niceness` steps below the priority of the thread that made
  // the pool (0: the same), so long jobs never starve the thread that hands
  // them out.
  WorkerPool(size_t workers, size_t capacity, int niceness = 0);
};

}  // namespace korvex
