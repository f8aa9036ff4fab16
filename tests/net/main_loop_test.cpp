// The main thread's message loop: synchronous, ordered hand-over from another
// thread, posted work, stop and shut-down, and signals run on the loop's thread.
#include "net/main_loop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace korvex {
namespace {

TEST(MainLoop, InvokeWaitsForTheLoopAndKeepsOrder) {
  MainLoop loop;
  std::vector<int> seen;  // touched only on the loop's thread, read after join
  std::thread::id loopThread = std::this_thread::get_id();
  std::thread producer([&] {
    for (int i = 0; i < 200; ++i) {
      int local = -1;
      EXPECT_TRUE(loop.Invoke([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        seen.push_back(i);
        local = i;
      }));
      EXPECT_EQ(local, i);  // the work is done when Invoke returns
    }
    loop.Post([&] { loop.Stop(); });
  });
  loop.Run();
  producer.join();
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MainLoop, InvokeOnTheLoopThreadRunsInline) {
  MainLoop loop;
  int nested = 0;
  loop.Post([&] {
    EXPECT_TRUE(loop.Invoke([&] { ++nested; }));
    loop.Stop();
  });
  loop.Run();
  EXPECT_EQ(nested, 1);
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
  pollfd fd{loop.WakeFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&fd, 1, 0), 1);  // a front end polling the fd still sees the work
  loop.Post([&] { loop.Stop(); });
  loop.Run();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(MainLoop, ShutdownReleasesABlockedInvokeWithoutRunningIt) {
  MainLoop loop;
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  std::thread caller([&] { result = loop.Invoke([&] { ran = true; }) ? 1 : 0; });
  // The loop never runs; only Shutdown can release the caller.
  loop.Shutdown();
  caller.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(loop.Invoke([&] { ran = true; }));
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
