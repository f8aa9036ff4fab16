// The main thread's message loop. Work reaches it from the sockets of a poll
// source served on the same thread (the listener), from other threads (Post)
// and from signals, and always runs on the thread that runs the loop. Post,
// Stop and Shutdown are safe from any thread; everything else belongs to the
// loop's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "net/poll_source.h"

namespace korvex {

class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Queues fn without waiting. Dropped once the loop is shut down.
  void Post(std::function<void()> fn);

  // Handles the signal on the loop's thread. Blocks it in the calling thread,
  // so call this before any other thread starts (threads inherit the mask).
  void OnSignal(int signo, std::function<void()> handler);

  // Runs queued work and signals until Stop or Shutdown.
  void Run();
  // Ends Run after the work at hand; queued work stays queued.
  void Stop();
  // Ends Run and for good: queued and future work is dropped.
  void Shutdown();

  // Sockets served by the loop itself, or none; set while the loop does not run.
  void SetPollSource(PollSource* source) { source_ = source; }

  // One turn of the loop, for a front end that waits on its own input beside
  // it: PrepareWait appends the loop's descriptors (the wake-up, the signals,
  // the poll source's) and returns the longest wait allowed (-1: none); after
  // the wait ServeWait takes exactly those entries back and runs what is due.
  int PrepareWait(std::vector<pollfd>& fds);
  void ServeWait(std::span<const pollfd> fds);
  void RunPending();
  void HandleSignals();

  // Runs fn here and now, reporting an exception that escapes it like a task's.
  void RunGuarded(const std::function<void()>& fn);

  // Called with the text of an exception that escaped a task; tasks are meant
  // to guard themselves, so this is a last resort.
  void SetTaskErrorHandler(std::function<void(const std::string&)> handler) { onTaskError_ = std::move(handler); }

 private:
  void Wake();

  int wakeFd_ = -1;
  int signalFd_ = -1;
  PollSource* source_ = nullptr;
  std::vector<pollfd> waitFds_;  // Run's, kept between turns
  std::map<int, std::function<void()>> signalHandlers_;
  std::function<void(const std::string&)> onTaskError_;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool stopRequested_ = false;
  bool shutDown_ = false;
};

}  // namespace korvex
