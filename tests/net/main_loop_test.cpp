// The main thread's message loop: work posted from another thread, in order,
// stop and shut-down, signals, a poll source's sockets served on the loop's
// thread, turns run from inside a turn, and a wait that fails.
#include "net/main_loop.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "failing_calls.h"

namespace korvex {
namespace {

TEST(MainLoop, WorkPostedFromAnotherThreadRunsOnTheLoopThreadInOrder) {
  MainLoop loop;
  std::vector<int> seen;  // touched only on the loop's thread, read after join
  const std::thread::id loopThread = std::this_thread::get_id();
  std::thread producer([&] {
    for (int i = 0; i < 200; ++i) {
      loop.Post([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        seen.push_back(i);
      });
    }
    loop.Post([&] { loop.Stop(); });
  });
  loop.Run();
  producer.join();
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MainLoop, StopLeavesQueuedWorkForTheNextRun) {
  MainLoop loop;
  std::vector<int> seen;
  loop.Post([&] {
    seen.push_back(1);
    loop.Stop();
  });
  loop.Post([&] { seen.push_back(2); });
  loop.Run();
  EXPECT_EQ(seen, (std::vector<int>{1}));
  std::vector<pollfd> fds;
  loop.PrepareWait(fds);
  EXPECT_GE(::poll(fds.data(), fds.size(), 0), 1);  // a front end waiting on the loop still sees the work
  EXPECT_TRUE(fds[0].revents & POLLIN);
  loop.Post([&] { loop.Stop(); });
  loop.Run();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

// A pipe served by the loop: what the source registered comes back to it,
// on the loop's thread, after the queued work of the same turn.
class PipeSource final : public PollSource {
 public:
  // Non-blocking: a source served for another's readiness finds nothing, and says so.
  PipeSource() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK), 0); }
  ~PipeSource() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Write() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
  int BeforeWait(EpollSet& set) override {
    if (!registered_) registered_ = set.Add(fds_[0], EPOLLIN, kToken);
    ++passes;
    return 5000;
  }
  void OnReady(uint64_t token, uint32_t events, size_t) override {
    ++readies;
    EXPECT_EQ(token, kToken);
    if (!(events & EPOLLIN)) return;
    char byte = 0;
    EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
    servedOn = std::this_thread::get_id();
    if (onServe) onServe();
  }
  void Detach(EpollSet& set) override {
    if (registered_) set.Remove(fds_[0]);
    registered_ = false;
  }
  std::thread::id servedOn;
  std::function<void()> onServe;
  int passes = 0;
  int readies = 0;

 private:
  static constexpr uint64_t kToken = 42;
  int fds_[2] = {-1, -1};
  bool registered_ = false;
};

TEST(MainLoop, APollSourceIsServedOnTheLoopThreadAfterTheTurnsQueuedWork) {
  MainLoop loop;
  PipeSource source;
  loop.SetPollSource(&source);
  std::vector<std::string> seen;
  source.onServe = [&] {
    seen.push_back("socket");
    loop.Stop();
  };
  loop.Post([&] { seen.push_back("task"); });
  source.Write();
  loop.Run();
  EXPECT_EQ(seen, (std::vector<std::string>{"task", "socket"}));
  EXPECT_EQ(source.servedOn, std::this_thread::get_id());

  // Another thread's bytes wake the loop from its wait.
  seen.clear();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.Write();
  });
  loop.Run();
  writer.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"socket"}));
  loop.SetPollSource(nullptr);
}

// A front end that waits beside the loop may pump it from inside its own
// handling (the pager), between its wait and serving what that wait found:
// the outer serving must then find nothing stale.
TEST(MainLoop, ATurnRunBetweenAWaitAndItsServingLeavesItNothingStale) {
  MainLoop loop;
  PipeSource source;
  loop.SetPollSource(&source);
  int served = 0;
  source.onServe = [&] { ++served; };
  std::vector<pollfd> outer;
  loop.PrepareWait(outer);
  source.Write();
  ASSERT_EQ(::poll(outer.data(), outer.size(), 1000), 1);  // the outer wait sees the byte
  std::vector<pollfd> inner;
  loop.PrepareWait(inner);
  ASSERT_EQ(::poll(inner.data(), inner.size(), 0), 1);
  loop.ServeWait(inner);  // the inner turn takes it
  EXPECT_EQ(served, 1);
  loop.ServeWait(outer);  // the outer one must not serve it again
  EXPECT_EQ(served, 1);
  loop.SetPollSource(nullptr);
}

// The turn hook runs before the source at every turn, and the shorter of
// their limits bounds the wait: what must happen on time happens whatever
// the sockets do.
TEST(MainLoop, TheTurnHookRunsFirstAndBoundsTheWait) {
  MainLoop loop;
  PipeSource source;  // allows 5 s
  loop.SetPollSource(&source);
  std::vector<int> seen;
  loop.SetTurnHook([&] {
    seen.push_back(source.passes);
    return 0;
  });
  const auto start = std::chrono::steady_clock::now();
  loop.RunOnce(-1);
  loop.RunOnce(-1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 1, 2}));  // before the source's pass, and again after each wait
  loop.SetTurnHook({});
  loop.SetPollSource(nullptr);
}

// What a turn's work held back goes out before the next wait, after the
// turn hook: work posted in one turn is flushed at the start of the next.
TEST(MainLoop, TheBeforeWaitHookRunsLastBeforeEveryWait) {
  MainLoop loop;
  std::vector<std::string> seen;
  loop.SetTurnHook([&] {
    seen.push_back("hook");
    return 0;
  });
  loop.SetBeforeWait([&] { seen.push_back("flush"); });
  loop.Post([&] { seen.push_back("work"); });
  loop.RunOnce(0);
  loop.RunOnce(0);
  EXPECT_EQ(seen, (std::vector<std::string>{"hook", "flush", "hook", "work", "hook", "flush", "hook"}));
  loop.SetTurnHook({});
  loop.SetBeforeWait({});
}

// A wait that ran long (a suspended machine woke up): the hook runs again
// before the sockets, and what it ends is not served.
TEST(MainLoop, TheTurnHookRunsAgainBeforeTheSocketsAreServed) {
  MainLoop loop;
  PipeSource source;
  loop.SetPollSource(&source);
  loop.RunOnce(0);  // the source registers its pipe
  int calls = 0;
  loop.SetTurnHook([&] {
    if (++calls == 2) loop.SetPollSource(nullptr);  // the stale active stops serving
    return -1;
  });
  source.Write();
  loop.RunOnce(1000);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(source.readies, 0);
  loop.SetTurnHook({});
}

// Work that replaces the source (the daemon stops serving and starts again)
// must not have the new source served with what the wait found for the old.
TEST(MainLoop, WorkThatReplacesTheSourceDropsWhatTheTurnFoundForTheOldOne) {
  MainLoop loop;
  PipeSource first;
  PipeSource second;
  loop.SetPollSource(&first);
  loop.RunOnce(0);  // the first registers its pipe
  first.Write();
  loop.Post([&] { loop.SetPollSource(&second); });
  loop.RunOnce(1000);  // finds the task and the first's byte in one wait
  EXPECT_EQ(first.readies, 0);
  EXPECT_EQ(second.readies, 0);
  second.Write();
  loop.RunOnce(1000);
  EXPECT_EQ(second.readies, 1);
  loop.SetPollSource(nullptr);
}

// A wait that fails is reported, and the loop goes on with the next turn.
TEST(MainLoop, AFailedWaitIsReportedAndTheLoopGoesOn) {
  MainLoop loop;
  std::vector<std::string> errors;
  loop.SetTaskErrorHandler([&](const std::string& text) { errors.push_back(text); });
  bool ran = false;
  loop.Post([&] {
    ran = true;
    loop.Stop();
  });
  test::FailNextWaitOnThisThread(ENOMEM);
  EXPECT_NO_THROW(loop.Run());
  EXPECT_TRUE(ran);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("wait failed"), std::string::npos) << errors[0];
}

TEST(MainLoop, ShutdownDropsQueuedAndLaterWork) {
  MainLoop loop;
  bool ran = false;
  loop.Post([&] { ran = true; });
  loop.Shutdown();
  loop.Post([&] { ran = true; });
  loop.Run();  // returns at once: the loop is shut down
  EXPECT_FALSE(ran);
}

TEST(MainLoop, EscapedExceptionsReachTheErrorHandlerAndTheLoopGoesOn) {
  MainLoop loop;
  std::vector<std::string> errors;
  loop.SetTaskErrorHandler([&](const std::string& text) { errors.push_back(text); });
  loop.Post([] { throw std::runtime_error("bad task"); });
  loop.Post([&] { loop.Stop(); });
  loop.Run();
  EXPECT_EQ(errors, (std::vector<std::string>{"bad task"}));
}

TEST(MainLoop, SignalsRunTheirHandlersOnTheLoopThread) {
  MainLoop loop;
  std::vector<int> got;
  loop.OnSignal(SIGHUP, [&] { got.push_back(SIGHUP); });
  loop.OnSignal(SIGTERM, [&] {
    got.push_back(SIGTERM);
    loop.Stop();
  });
  ASSERT_EQ(::raise(SIGHUP), 0);  // blocked now, so it waits in the signalfd
  ASSERT_EQ(::raise(SIGTERM), 0);
  loop.Run();
  EXPECT_EQ(got, (std::vector<int>{SIGHUP, SIGTERM}));
}

}  // namespace
}  // namespace korvex
