// A fixed set of threads that take jobs from one bounded queue, oldest first,
// and every job waiting when a thread wakes (up to a batch bound) at once:
// a burst then costs one wake-up per batch, not one per job, and the batch
// can share what it sends to a database. Submitting never waits: a full queue
// is an answer the caller turns into a refusal. The pool keeps the figures
// an admission decision needs: how long the oldest waiting job has waited
// and how long a job has recently kept a worker. TrySubmit, the figures and
// Stop are safe from any thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/service_stats.h"

namespace korvex {

// Lowers the calling thread's priority by `niceness` steps (0: nothing). Linux
// gives each thread a nice value of its own; if it fails the thread just runs
// as it is.
void LowerThisThreadPriority(int niceness);

template <typename Job>
class BatchPool {
 public:
  // Runs the jobs of one batch on `worker` (0 .. Workers()-1), which may use
  // what that worker owns, such as a database connection of its own. It must
  // not throw: each job's failure is its own to report.
  using RunBatch = std::function<void(size_t worker, std::vector<Job>& jobs)>;

  // `capacity` jobs may wait at most (the running ones not counted); a thread
  // takes up to `maxBatch` of them per wake. The threads run `niceness` steps
  // below the priority of the thread that made the pool.
  BatchPool(size_t workers, size_t capacity, int niceness, size_t maxBatch, RunBatch run)
      : workerCount_(std::max<size_t>(workers, 1)),
        capacity_(capacity),
        niceness_(niceness),
        maxBatch_(std::max<size_t>(maxBatch, 1)),
        run_(std::move(run)) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this, i] { Run(i); });
  }
  ~BatchPool() { Stop(); }
  BatchPool(const BatchPool&) = delete;
  BatchPool& operator=(const BatchPool&) = delete;

  // Now: a sleeping worker is woken for the job. Later: none is yet; the
  // caller calls WakeWorkers before it waits for anything, so the jobs of a
  // burst taken in one go cost one wake-up, not one each.
  enum class Wake { Now, Later };

  // False, and the job is not kept, when `capacity` jobs wait already or the
  // pool has stopped.
  bool TrySubmit(Job job, Wake wake = Wake::Now) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || queue_.size() >= capacity_) return false;
      queue_.push_back({std::move(job), MonotonicNs()});
      if (wake == Wake::Later) {
        wakeOwed_ = true;
        return true;
      }
    }
    work_.notify_one();
    return true;
  }
  // Wakes as many sleeping workers as the jobs submitted with Wake::Later
  // need; nothing when none is owed.
  void WakeWorkers() {
    size_t waiting = 0;
    {
      std::lock_guard lock(mutex_);
      if (!wakeOwed_) return;
      wakeOwed_ = false;
      waiting = queue_.size();
    }
    if (waiting > 1) {
      work_.notify_all();
    } else if (waiting == 1) {
      work_.notify_one();
    }
  }
  size_t Waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // Jobs the workers have taken and not finished yet.
  size_t Taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  size_t Workers() const { return threads_.size(); }
  size_t Capacity() const { return capacity_; }
  // How long the oldest waiting job has waited; 0 when none waits.
  uint64_t OldestWaitNs() const {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return 0;
    const uint64_t now = MonotonicNs();
    return now > queue_.front().since ? now - queue_.front().since : 0;
  }
  // How long one job has recently kept a worker (a moving average over the
  // last batches); 0 until a batch has run.
  uint64_t RecentServiceNs() const {
    std::lock_guard lock(mutex_);
    return serviceNs_;
  }

  // The jobs that run finish; those still waiting are dropped unrun; the
  // threads end. Later submissions are refused.
  void Stop() {
    std::deque<Entry> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
    }
    work_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    // The dropped jobs go here, on the stopping thread, after the workers are done.
  }

 private:
  struct Entry {
    Job job;
    uint64_t since;  // MonotonicNs at submission
  };
  // Weight of the newest batch in the moving average: 1/8.
  static constexpr uint64_t kAverageShift = 3;

  void Run(size_t worker) {
    LowerThisThreadPriority(niceness_);
    std::vector<Job> batch;
    for (;;) {
      batch.clear();
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        // A share of what waits: a batch must not hold back jobs another
        // worker could run now. A worker done with its share comes back for more.
        const size_t share = (queue_.size() + workerCount_ - 1) / workerCount_;
        while (!queue_.empty() && batch.size() < std::min(maxBatch_, share)) {
          batch.push_back(std::move(queue_.front().job));
          queue_.pop_front();
        }
        taken_ += batch.size();
        if (queue_.empty()) wakeOwed_ = false;  // nothing is left for a worker still asleep
      }
      const size_t taken = batch.size();  // the runner may move the jobs on
      const uint64_t start = MonotonicNs();
      run_(worker, batch);
      const uint64_t perJob = (MonotonicNs() - start) / taken;
      std::lock_guard lock(mutex_);
      taken_ -= taken;
      serviceNs_ = serviceNs_ == 0 ? perJob : serviceNs_ - (serviceNs_ >> kAverageShift) + (perJob >> kAverageShift);
    }
  }

  const size_t workerCount_;
  const size_t capacity_;
  const int niceness_;
  const size_t maxBatch_;
  const RunBatch run_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Entry> queue_;
  uint64_t serviceNs_ = 0;
  size_t taken_ = 0;
  bool wakeOwed_ = false;  // jobs were submitted with Wake::Later since the last WakeWorkers
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once everything above is ready
};

}  // namespace korvex
