// The pool's threads' priority, and jobs one at a time.
#include "base/worker_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace korvex {

void LowerThisThreadPriority(int niceness) {
  if (niceness <= 0) return;
  // Lowering one's own priority is always allowed.
  const id_t self = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, current + niceness);
}

WorkerPool::WorkerPool(size_t workers, size_t capacity, int niceness)
    : BatchPool(workers, capacity, niceness, 1, [](size_t worker, std::vector<Job>& jobs) {
        for (Job& job : jobs) {
          try {
            job(worker);
          } catch (...) {
            // Jobs report their own failures; one that escapes must not end
            // the worker. Whoever waited for it is answered when its wait runs out.
          }
        }
      }) {}

}  // namespace korvex
