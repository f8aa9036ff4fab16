// A fixed set of threads that take jobs from one bounded queue, oldest first.
// Submitting never waits: a full queue is an answer the caller turns into a
// refusal. Each job runs on one of the pool's threads and is told which
// (0 .. Workers()-1), so it can use what that worker owns, such as a database
// connection of its own. What a job hands back to the main thread it posts
// there itself. TrySubmit, Waiting and Stop are safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvex {

class WorkerPool {
 public:
  using Job = std::function<void(size_t worker)>;

  // `capacity` jobs may wait at most (the running ones not counted). The
  // threads run `niceness` steps below the priority of the thread that made
  // the pool (0: the same), so long jobs never starve the thread that hands
  // them out.
  WorkerPool(size_t workers, size_t capacity, int niceness = 0);
  // Stop.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, and the job is not kept, when `capacity` jobs wait already or the
  // pool has stopped.
  bool TrySubmit(Job job);
  size_t Waiting() const;
  size_t Workers() const { return threads_.size(); }
  size_t Capacity() const { return capacity_; }

  // The jobs that run finish; those still waiting are dropped unrun; the
  // threads end. Later submissions are refused.
  void Stop();

 private:
  void Run(size_t worker);

  const size_t capacity_;
  const int niceness_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once everything above is ready
};

}  // namespace korvex
