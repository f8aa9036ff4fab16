// What worker threads post to the main thread, held until the test runs it on
// its own thread, which plays the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace korvex::test {

class PostedWork {
 public:
  void Post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    posted_.notify_all();
  }
  // Waits (bounded) until `count` functions were posted, then runs them in order.
  bool RunWhenPosted(size_t count) {
    std::deque<std::function<void()>> ready;
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, std::chrono::seconds(10), [&] { return queue_.size() >= count; })) return false;
      ready.swap(queue_);
      ran_ += ready.size();
    }
    for (auto& work : ready) work();
    return true;
  }
  // Runs what is posted until `done` holds; false when nothing came for 10 s.
  template <typename Done>
  bool RunUntil(Done&& done) {
    while (!done()) {
      if (!RunWhenPosted(1)) return false;
    }
    return true;
  }
  // Runs what is posted until every job the query layer took so far has come
  // back (its WhenDone barrier fired); false when nothing came for 10 s.
  template <typename Layer>
  bool RunUntilDone(Layer& layer) {
    bool done = false;
    layer.WhenDone([&done] { done = true; });
    return RunUntil([&done] { return done; });
  }
  size_t Ran() const {
    std::lock_guard lock(mutex_);
    return ran_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  size_t ran_ = 0;
};

}  // namespace korvex::test
