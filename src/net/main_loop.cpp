// The main thread's message loop: an eventfd for queued work, a signalfd for signals.
#include "net/main_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <system_error>

namespace korvex {

MainLoop::MainLoop() {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

MainLoop::~MainLoop() {
  Shutdown();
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
  signalFd_ = fd;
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

int MainLoop::PrepareWait(std::vector<pollfd>& fds) {
  fds.push_back({wakeFd_, POLLIN, 0});
  fds.push_back({signalFd_, POLLIN, 0});  // -1 without signals: poll skips it
  return source_ ? source_->PrepareWait(fds) : -1;
}

void MainLoop::ServeWait(std::span<const pollfd> fds) {
  if (fds[0].revents & POLLIN) RunPending();
  if (fds[1].revents & POLLIN) HandleSignals();
  if (source_) source_->ServeWait(fds.subspan(2));
}

void MainLoop::Run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopRequested_ || shutDown_) break;
    }
    waitFds_.clear();
    const int timeoutMs = PrepareWait(waitFds_);
    if (::poll(waitFds_.data(), waitFds_.size(), timeoutMs) < 0) {
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
      for (pollfd& fd : waitFds_) fd.revents = 0;  // an interrupted wait is a turn with nothing ready
    }
    ServeWait(waitFds_);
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
