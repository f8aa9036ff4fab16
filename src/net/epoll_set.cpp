// The epoll set.
#include "net/epoll_set.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvex {

EpollSet::EpollSet() {
  // EPOLL_CLOEXEC keeps the set's descriptor from passing to a program started by exec.
  fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

EpollSet::~EpollSet() { ::close(fd_); }

bool EpollSet::Add(int fd, uint32_t events, uint64_t token) {
  epoll_event event{};
  event.events = events;
  // The kernel hands this token back unchanged in each ready event's data.u64, which tells the
  // waiter which registration fired.
  event.data.u64 = token;
  return ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EpollSet::Modify(int fd, uint32_t events, uint64_t token) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  return ::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void EpollSet::Remove(int fd) {
  // The kernel ignores this event for a delete, and any failure goes unreported.
  epoll_event unused{};
  ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, &unused);
}

int EpollSet::Wait(std::span<epoll_event> ready, int timeoutMs) {
  return ::epoll_wait(fd_, ready.data(), static_cast<int>(ready.size()), timeoutMs);
}

}  // namespace korvex
