// The main thread's message loop: an epoll set holding an eventfd for queued
// work, a signalfd for signals and the poll source's descriptors.
#include "net/main_loop.h"

#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

namespace korvex {
namespace {

constexpr uint64_t kWakeToken = PollSource::kFirstLoopToken;
constexpr uint64_t kSignalToken = PollSource::kFirstLoopToken + 1;
// Ready descriptors taken per wait; more simply wait for the next turn.
constexpr size_t kReadyPerWait = 128;
// A wait that fails would fail again at once: a short pause keeps the thread from spinning.
constexpr long kPauseAfterFailedWaitNs = 10'000'000;

int Shorter(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

}  // namespace

MainLoop::MainLoop() {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (!epoll_.Add(wakeFd_, EPOLLIN, kWakeToken)) {
    const int error = errno;
    ::close(wakeFd_);
    throw std::system_error(error, std::generic_category(), "epoll_ctl");
  }
}

MainLoop::~MainLoop() {
  Shutdown();
  if (source_) source_->Detach(epoll_);
  if (signalFd_ >= 0) {
    HandleSignals();  // nothing pending may fire its default action once unblocked
    sigset_t mask;
    sigemptyset(&mask);
    for (const auto& [signo, handler] : signalHandlers_) sigaddset(&mask, signo);
    pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
    ::close(signalFd_);
  }
  ::close(wakeFd_);
}

void MainLoop::Wake() {
  const uint64_t one = 1;
  // A full counter cannot happen at one write per task; a failed write leaves
  // the counter readable anyway.
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void MainLoop::Post(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (shutDown_) return;
  // Work already queued has its wake-up written, and RunPending drains the
  // queue to the end: only the first task needs one, written with the lock
  // released so that the loop thread does not wake only to block on it.
  const bool first = queue_.empty();
  queue_.push_back(std::move(fn));
  if (first) {
    lock.unlock();
    Wake();
  }
}

void MainLoop::OnSignal(int signo, std::function<void()> handler) {
  signalHandlers_[signo] = std::move(handler);
  sigset_t mask;
  sigemptyset(&mask);
  for (const auto& [number, unused] : signalHandlers_) sigaddset(&mask, number);
  if (pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0) throw std::runtime_error("pthread_sigmask failed");
  const int fd = ::signalfd(signalFd_, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  if (signalFd_ < 0 && !epoll_.Add(fd, EPOLLIN, kSignalToken)) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "epoll_ctl");
  }
  signalFd_ = fd;
}

void MainLoop::SetPollSource(PollSource* source) {
  if (source_ && source_ != source) source_->Detach(epoll_);
  source_ = source;
  ++sourceChanges_;
}

int MainLoop::TurnWaitLimit(int maxWaitMs) {
  int timeoutMs = maxWaitMs;
  if (turnHook_) {
    int hookMs = -1;
    RunGuarded([&] { hookMs = turnHook_(); });
    timeoutMs = Shorter(timeoutMs, hookMs);
  }
  // The hook may have changed the source.
  if (source_) timeoutMs = Shorter(timeoutMs, source_->BeforeWait(epoll_));
  if (beforeWait_) RunGuarded(beforeWait_);
  return timeoutMs;
}

void MainLoop::RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (onTaskError_) onTaskError_(e.what());
  } catch (...) {
    if (onTaskError_) onTaskError_("unknown exception");
  }
}

void MainLoop::RunPending() {
  uint64_t counter = 0;
  [[maybe_unused]] ssize_t got = ::read(wakeFd_, &counter, sizeof counter);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || shutDown_) return;
      if (stopRequested_) {
        // Leave the rest for the next Run, and keep the fd readable for it.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    RunGuarded(task);
  }
}

void MainLoop::HandleSignals() {
  if (signalFd_ < 0) return;
  signalfd_siginfo info;
  while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const auto handler = signalHandlers_.find(static_cast<int>(info.ssi_signo));
    if (handler != signalHandlers_.end() && handler->second) RunGuarded(handler->second);
  }
}

void MainLoop::WaitFailed(int error) {
  ++waitFailures_;
  // A wait that keeps failing is reported at growing intervals, not at every turn.
  if ((waitFailures_ & (waitFailures_ - 1)) == 0 && onTaskError_) {
    onTaskError_("the main loop's wait failed: " + std::string(std::strerror(error)) + " (" + std::to_string(error) +
                 "), " + std::to_string(waitFailures_) + " time(s) so far; the loop goes on");
  }
  const timespec pause{0, kPauseAfterFailedWaitNs};
  ::nanosleep(&pause, nullptr);
}

void MainLoop::RunOnce(int maxWaitMs) {
  const uint64_t turn = ++turns_;
  const int timeoutMs = TurnWaitLimit(maxWaitMs);
  const uint64_t sourceChanges = sourceChanges_;
  // Each turn has its own: a turn run from inside this one must not touch it.
  std::array<epoll_event, kReadyPerWait> ready;
  const int count = epoll_.Wait(ready, timeoutMs);
  if (count < 0) {
    if (errno != EINTR) WaitFailed(errno);
    return;
  }
  const std::span<epoll_event> got(ready.data(), static_cast<size_t>(count));
  // The wait may have lasted far longer than asked (a process stopped, a
  // machine suspended): what must happen on time runs again before anything
  // the wait found, work posted by other threads included (a login's result
  // must not reach a client of a daemon that may no longer serve).
  if (turnHook_) RunGuarded([&] { turnHook_(); });
  // Queued work and signals first, then the sockets, as they were found.
  for (const epoll_event& event : got) {
    if (turns_ != turn) return;
    if (event.data.u64 == kWakeToken) RunPending();
    if (event.data.u64 == kSignalToken) HandleSignals();
  }
  for (const epoll_event& event : got) {
    // A turn ran inside the last piece of work, or the work replaced the
    // source: what this wait found may be stale, or another's. The next wait
    // reports again what is still ready.
    if (turns_ != turn || !source_ || sourceChanges_ != sourceChanges) return;
    if (event.data.u64 < PollSource::kFirstLoopToken) source_->OnReady(event.data.u64, event.events, got.size());
  }
}

int MainLoop::PrepareWait(std::vector<pollfd>& fds) {
  fds.push_back({epoll_.Fd(), POLLIN, 0});
  return TurnWaitLimit(-1);
}

void MainLoop::ServeWait(std::span<const pollfd>) { RunOnce(0); }

void MainLoop::Run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopRequested_ || shutDown_) break;
    }
    RunOnce(-1);
  }
  std::lock_guard lock(mutex_);
  stopRequested_ = false;
}

void MainLoop::Stop() {
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void MainLoop::Shutdown() {
  std::lock_guard lock(mutex_);
  shutDown_ = true;
  queue_.clear();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace korvex
