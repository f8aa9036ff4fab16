// The main thread's message loop. Work reaches it from the sockets of a poll
// source served on the same thread (the listener), from other threads (Post)
// and from signals, and always runs on the thread that runs the loop. Post,
// Wake, Stop and Shutdown are safe from any thread; everything else belongs
// to the loop's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <poll.h>

#include "net/epoll_set.h"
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
  // Makes the current wait return (the turn then runs what is due).
  void Wake();

  // Handles the signal on the loop's thread. Blocks it in the calling thread,
  // so call this before any other thread starts (threads inherit the mask).
  void OnSignal(int signo, std::function<void()> handler);

  // Runs turns until Stop or Shutdown.
  void Run();
  // Ends Run after the work at hand; queued work stays queued.
  void Stop();
  // Ends Run and for good: queued and future work is dropped.
  void Shutdown();

  // One turn: the source's due work, one wait of at most `maxWaitMs` (-1: as
  // long as the source allows), then what is ready: queued work, signals, the
  // source's descriptors. A turn run from inside another (a front end that
  // pumps the loop while it waits) leaves the outer turn nothing stale: the
  // outer one stops handing out what its wait found, and the next wait
  // reports again whatever is still ready.
  void RunOnce(int maxWaitMs);

  // Sockets served by the loop itself, or none. Set between turns, or by work
  // the loop runs: what the turn's wait found for the source it replaced is
  // then dropped.
  void SetPollSource(PollSource* source);

  // Runs at the start of every turn, before the source's own due work, and
  // returns the longest wait it allows (-1: no limit): what must happen on
  // time whatever the sockets do. It runs again after the wait, before the
  // queued work, the signals and the source's sockets. One hook; an empty
  // one removes it.
  void SetTurnHook(std::function<int()> hook) { turnHook_ = std::move(hook); }
  // Runs last before every wait, after the turn hook: what the turn's work
  // held back to send in one go (log lines, wake-ups of other threads) goes
  // out there. One hook; an empty one removes it.
  void SetBeforeWait(std::function<void()> hook) { beforeWait_ = std::move(hook); }

  // For a front end that waits on its own input beside the loop: PrepareWait
  // appends the loop's one descriptor (readable when the loop has work) and
  // returns the longest wait allowed (-1: none); after the wait ServeWait
  // runs a turn that does not wait. What the front end's wait saw is not
  // used, so a turn the front end runs in between cannot make it stale.
  int PrepareWait(std::vector<pollfd>& fds);
  void ServeWait(std::span<const pollfd> fds);
  void RunPending();
  void HandleSignals();

  // Runs fn here and now, reporting an exception that escapes it like a task's.
  void RunGuarded(const std::function<void()>& fn);

  // Called with the text of an exception that escaped a task, or of a wait
  // that failed (the loop goes on); tasks are meant to guard themselves, so
  // this is a last resort.
  void SetTaskErrorHandler(std::function<void(const std::string&)> handler) { onTaskError_ = std::move(handler); }

 private:
  void WaitFailed(int error);
  // The hook's and the source's limits on this turn's wait.
  int TurnWaitLimit(int maxWaitMs);

  EpollSet epoll_;
  int wakeFd_ = -1;
  int signalFd_ = -1;
  PollSource* source_ = nullptr;
  uint64_t sourceChanges_ = 0;  // the source was set this many times
  std::function<int()> turnHook_;
  std::function<void()> beforeWait_;
  uint64_t turns_ = 0;         // turns begun, nested ones included
  uint64_t waitFailures_ = 0;  // reported at 1, 2, 4, 8, ... failures
  std::map<int, std::function<void()>> signalHandlers_;
  std::function<void(const std::string&)> onTaskError_;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool stopRequested_ = false;
  bool shutDown_ = false;
};

}  // namespace korvex
