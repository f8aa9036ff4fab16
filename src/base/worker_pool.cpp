// The pool's threads and its queue.
#include "base/worker_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvex {

WorkerPool::WorkerPool(size_t workers, size_t capacity, int niceness) : capacity_(capacity), niceness_(niceness) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this, i] { Run(i); });
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::TrySubmit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(job));
  }
  work_.notify_one();
  return true;
}

size_t WorkerPool::Waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void WorkerPool::Stop() {
  std::deque<Job> dropped;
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

void WorkerPool::Run(size_t worker) {
  if (niceness_ > 0) {
    // Linux gives each thread a nice value of its own. Lowering one's own
    // priority is always allowed; if it fails the thread just runs as it is.
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, current + niceness_);
  }
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job(worker);
    } catch (...) {
      // Jobs report their own failures; one that escapes must not end the
      // worker. Whoever waited for it is answered when its wait runs out.
    }
  }
}

}  // namespace korvex
