// The main thread's message loop: work posted from another thread, in order,
// stop and shut-down, signals and a poll source's sockets
// served on the loop's thread.
#include "net/main_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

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

// A pipe served by the loop: what the source asked to wait on comes back to it,
// on the loop's thread, after the queued work of the same turn.
class PipeSource final : public PollSource {
 public:
  PipeSource() { EXPECT_EQ(::pipe(fds_), 0); }
  ~PipeSource() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Write() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
  int PrepareWait(std::vector<pollfd>& fds) override {
    fds.push_back({fds_[0], POLLIN, 0});
    return 5000;
  }
  void ServeWait(std::span<const pollfd> fds) override {
    EXPECT_EQ(fds.size(), 1u);
    if (fds.size() != 1 || !(fds[0].revents & POLLIN)) return;
    char byte = 0;
    EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
    servedOn = std::this_thread::get_id();
    if (onServe) onServe();
  }
  std::thread::id servedOn;
  std::function<void()> onServe;

 private:
  int fds_[2] = {-1, -1};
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
