// A set of descriptors waited on together: epoll, level-triggered, each
// descriptor registered under a 64-bit token that comes back with its events.
// Owned and used by one thread (the loop that waits on it).
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <span>

namespace korvex {

class EpollSet {
 public:
  // Throws std::system_error when the kernel gives no epoll instance.
  EpollSet();
  ~EpollSet();
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  // The set itself is a descriptor: readable while one of its members is ready.
  int Fd() const { return fd_; }

  // False (errno set) when the kernel refuses; `events` of 0 keeps the
  // descriptor registered without waiting on it.
  bool Add(int fd, uint32_t events, uint64_t token);
  bool Modify(int fd, uint32_t events, uint64_t token);
  // Closing a descriptor takes it out as well; this is for one that stays open.
  void Remove(int fd);

  // Waits at most timeoutMs (-1: no limit) and fills `ready` from the front:
  // the count, or -1 with errno set.
  int Wait(std::span<epoll_event> ready, int timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace korvex
