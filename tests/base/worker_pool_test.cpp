// The worker pool: jobs run on its threads side by side, a full queue is
// refused at once, and a stopped pool drops what still waits.
#include "base/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace korvex {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; jobs that pass it wait until then.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Two jobs that each wait for the other: only two threads at once get both
// done. Handed over without a wake, they wait for WakeWorkers, which must
// then wake as many workers as they need, not one.
TEST(WorkerPool, JobsRunSideBySideEachOnItsOwnWorker) {
  for (const WorkerPool::Wake wake : {WorkerPool::Wake::Now, WorkerPool::Wake::Later}) {
    SCOPED_TRACE(wake == WorkerPool::Wake::Now ? "woken at once" : "woken later, together");
    WorkerPool pool(2, 8);
    std::promise<void> first, second;
    std::shared_future<void> firstDone = first.get_future().share(), secondDone = second.get_future().share();
    std::mutex mutex;
    std::set<size_t> workers;
    auto job = [&](std::promise<void>& mine, std::shared_future<void> other) {
      return [&, other](size_t worker) {
        {
          std::lock_guard lock(mutex);
          workers.insert(worker);
        }
        mine.set_value();
        other.wait_for(10s);
      };
    };
    std::this_thread::sleep_for(100ms);  // idle workers are asleep: no job may find one awake by chance
    ASSERT_TRUE(pool.TrySubmit(job(first, secondDone), wake));
    ASSERT_TRUE(pool.TrySubmit(job(second, firstDone), wake));
    if (wake == WorkerPool::Wake::Later) pool.WakeWorkers();
    EXPECT_EQ(firstDone.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(secondDone.wait_for(10s), std::future_status::ready);
    pool.Stop();
    EXPECT_EQ(workers, (std::set<size_t>{0, 1}));
  }
}

TEST(WorkerPool, AFullQueueIsRefusedAtOnceAndTakesJobsAgainOnceItDrains) {
  WorkerPool pool(1, 2);
  Gate gate;
  std::promise<void> started;
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.TrySubmit([&](size_t) {
    started.set_value();
    gate.Pass();
    ++ran;
  }));
  started.get_future().wait();  // the worker is busy; the queue is empty
  EXPECT_TRUE(pool.TrySubmit([&](size_t) { ++ran; }));
  EXPECT_TRUE(pool.TrySubmit([&](size_t) { ++ran; }));
  EXPECT_EQ(pool.Waiting(), 2u);
  EXPECT_FALSE(pool.TrySubmit([&](size_t) { ran += 100; })) << "a third waiting job";
  gate.Open();
  std::promise<void> last;
  for (int i = 0; i < 1000 && pool.Waiting() != 0; ++i) std::this_thread::sleep_for(1ms);
  while (!pool.TrySubmit([&](size_t) { last.set_value(); })) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ran.load(), 3);
}

TEST(WorkerPool, StopLetsTheRunningJobEndDropsTheWaitingOnesAndRefusesMore) {
  auto pool = std::make_unique<WorkerPool>(1, 4);
  Gate gate;
  std::promise<void> started;
  std::atomic<int> ran{0};
  auto witness = std::make_shared<int>(0);
  ASSERT_TRUE(pool->TrySubmit([&](size_t) {
    started.set_value();
    gate.Pass();
    ++ran;
  }));
  started.get_future().wait();
  ASSERT_TRUE(pool->TrySubmit([&, witness](size_t) { ran += 100; }));
  EXPECT_EQ(witness.use_count(), 2);
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.Open();
  });
  pool->Stop();
  opener.join();
  EXPECT_EQ(ran.load(), 1) << "the running job ends; the waiting one never runs";
  EXPECT_EQ(witness.use_count(), 1) << "the dropped job was destroyed";
  EXPECT_FALSE(pool->TrySubmit([&](size_t) { ++ran; }));
  pool.reset();
  EXPECT_EQ(ran.load(), 1);
}

TEST(WorkerPool, AJobThatThrowsDoesNotEndItsWorker) {
  WorkerPool pool(1, 4);
  ASSERT_TRUE(pool.TrySubmit([](size_t) { throw std::runtime_error("boom"); }));
  std::promise<void> after;
  ASSERT_TRUE(pool.TrySubmit([&](size_t) { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

// The workers run below the priority of the thread that made the pool; that
// thread keeps its own.
TEST(WorkerPool, WorkersRunBelowTheCreatorsPriority) {
  const int mine = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (mine + 5 > 19) GTEST_SKIP() << "already at the lowest priority";
  std::promise<int> seen;
  WorkerPool pool(1, 1, 5);
  ASSERT_TRUE(pool.TrySubmit([&seen](size_t) { seen.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); }));
  EXPECT_EQ(seen.get_future().get(), mine + 5);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), mine);
}

}  // namespace
}  // namespace korvex
